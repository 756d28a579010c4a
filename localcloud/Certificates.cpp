#include "localcloud/Certificates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/records/Uuid.h"

namespace pelloran::localcloud {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

[[noreturn]] void fail(const std::string& what) {
    std::string detail;
    if (auto code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        detail = std::string(": ") + buffer;
    }
    ERR_clear_error();
    throw std::runtime_error("certificate set-up failed: " + what + detail);
}

void check(int ok, const char* what) {
    if (ok <= 0) fail(what);
}

[[noreturn]] void failErrno(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Key newKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("key generation");
    return key;
}

std::string pemOf(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert), "PEM encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Cert loadCert(const std::filesystem::path& path) {
    auto text = readFile(path);
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key loadKey(const std::filesystem::path& path) {
    auto text = readFile(path);
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail(std::string("extension ") + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& commonName, long days) {
    Cert cert(X509_new());
    check(X509_set_version(cert.get(), 2), "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial");
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key), "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Pelloran local cloud"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

bool usable(X509* server, X509* ca, EVP_PKEY* caKey) {
    if (!server || !ca || !caKey) return false;
    if (X509_verify(server, X509_get0_pubkey(ca)) != 1) {
        ERR_clear_error();
        return false;
    }
    // Renew a day before expiry, so a long-running demo does not die overnight.
    time_t tomorrow = time(nullptr) + 24 * 3600;
    return X509_cmp_time(X509_get0_notAfter(server), &tomorrow) > 0;
}

}  // namespace

void writeFileDurably(const std::filesystem::path& path, const std::string& bytes, int mode) {
    auto tmp = path;
    tmp += ".tmp-" + randomUuidLower();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) failErrno("cannot create", tmp);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            failErrno("cannot write", tmp);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        failErrno("cannot sync", tmp);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        failErrno("cannot rename into", path);
    }
    auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) failErrno("cannot open", dir);
    int rc = ::fsync(dirFd);
    int saved = errno;
    ::close(dirFd);
    errno = saved;
    if (rc != 0) failErrno("cannot sync", dir);
}

CertificateFiles ensureCertificates(const std::filesystem::path& dataDir, const std::string& host) {
    CertificateFiles files{dataDir / "ca.pem", dataDir / "server.pem", dataDir / "server-key.pem"};
    auto caKeyPath = dataDir / "ca-key.pem";

    Cert ca;
    Key caKey;
    if (std::filesystem::exists(files.caCert) && std::filesystem::exists(caKeyPath)) {
        ca = loadCert(files.caCert);
        caKey = loadKey(caKeyPath);
        if (!ca || !caKey) fail("cannot read " + files.caCert.string() + " or its key");
    } else {
        caKey = newKey();
        ca = newCert(caKey.get(), "Pelloran local cloud development CA", 3650);
        check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "issuer");
        addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        check(X509_sign(ca.get(), caKey.get(), EVP_sha256()), "signing the CA");
        // The key first: a CA certificate on disk without its key would be useless.
        writeFileDurably(caKeyPath, pemOf(caKey.get()), 0600);
        writeFileDurably(files.caCert, pemOf(ca.get()), 0644);
    }

    Cert server;
    Key serverKey;
    if (std::filesystem::exists(files.serverCert) && std::filesystem::exists(files.serverKey)) {
        server = loadCert(files.serverCert);
        serverKey = loadKey(files.serverKey);
    }
    if (!usable(server.get(), ca.get(), caKey.get()) || !serverKey ||
        X509_check_host(server.get(), host.c_str(), host.size(), 0, nullptr) != 1) {
        serverKey = newKey();
        // Browsers refuse leaf certificates valid for more than 398 days.
        server = newCert(serverKey.get(), host, 397);
        check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())), "issuer");
        addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
        addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
        addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
        addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
        auto san = "DNS:" + host + ",DNS:localhost,IP:127.0.0.1";
        addExtension(server.get(), ca.get(), NID_subject_alt_name, san.c_str());
        check(X509_sign(server.get(), caKey.get(), EVP_sha256()), "signing the server certificate");
        writeFileDurably(files.serverKey, pemOf(serverKey.get()), 0600);
        writeFileDurably(files.serverCert, pemOf(server.get()) + pemOf(ca.get()), 0644);
    }
    return files;
}

}  // namespace pelloran::localcloud
