#pragma once

#include <filesystem>
#include <string>

namespace pelloran::localcloud {

// The files of the development certificate authority and the server certificate.
struct CertificateFiles {
    std::filesystem::path caCert;      // DATA/ca.pem: what clients trust
    std::filesystem::path serverCert;  // DATA/server.pem: the server certificate, then the CA
    std::filesystem::path serverKey;   // DATA/server-key.pem (0600)
};

// Makes sure the data directory holds a development CA and a server certificate for `host`
// (also "localhost" and 127.0.0.1), signed by that CA. The CA is made once and kept; the server
// certificate is made again when it is missing, expires within a day, or was not issued by the
// CA on disk. Every file is written whole and durably. Throws std::runtime_error on failure.
CertificateFiles ensureCertificates(const std::filesystem::path& dataDir, const std::string& host);

// Writes `bytes` to `path` through a temporary file that is synced and renamed into place; the
// directory is synced afterwards. `mode` applies from creation on. Throws std::runtime_error.
void writeFileDurably(const std::filesystem::path& path, const std::string& bytes, int mode);

}  // namespace pelloran::localcloud
