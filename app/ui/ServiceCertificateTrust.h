#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <string>

namespace pelloran {

// Lets the embedded browser trust the service's own certificate authority (the local cloud's
// development CA) for the service host only. The engine verifies certificates against the
// system's store; a chain it refuses is accepted here only when it verifies, with OpenSSL,
// against exactly the configured CA file and names the service host. Every other certificate
// error is refused as before. With no CA file configured nothing is ever accepted here.
class ServiceCertificateTrust {
public:
    ServiceCertificateTrust(std::string caFile, QString serviceHost);

    // True when `chain` (leaf first) is issued under the configured CA for the service host.
    bool trusts(const QString& host, const QList<QSslCertificate>& chain) const;

private:
    std::string caFile_;
    QString serviceHost_;
};

}  // namespace pelloran
