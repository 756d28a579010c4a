#include "app/ui/ServiceCertificateTrust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace pelloran {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

X509* fromQt(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &bytes, der.size());
}

}  // namespace

ServiceCertificateTrust::ServiceCertificateTrust(std::string caFile, QString serviceHost)
    : caFile_(std::move(caFile)), serviceHost_(std::move(serviceHost)) {}

bool ServiceCertificateTrust::trusts(const QString& host,
                                     const QList<QSslCertificate>& chain) const {
    if (caFile_.empty() || chain.isEmpty() || host.compare(serviceHost_, Qt::CaseInsensitive) != 0)
        return false;

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // Read on every check: the local cloud writes its CA on first start, possibly after we did.
    if (!store || X509_STORE_load_file(store.get(), caFile_.c_str()) != 1) return false;

    std::unique_ptr<X509, X509Free> leaf(fromQt(chain.front()));
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates) return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509* cert = fromQt(chain[i]);
        if (cert == nullptr || sk_X509_push(intermediates.get(), cert) == 0) {
            X509_free(cert);
            return false;
        }
    }

    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(context.get());
    const QByteArray hostName = serviceHost_.toUtf8();
    X509_VERIFY_PARAM_set1_host(params, hostName.constData(), static_cast<size_t>(hostName.size()));
    X509_VERIFY_PARAM_set_purpose(params, X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace pelloran
