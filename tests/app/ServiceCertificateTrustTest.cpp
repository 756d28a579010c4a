#include "app/ui/ServiceCertificateTrust.h"

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "localcloud/Certificates.h"
#include "tests/support/TempFolder.h"

namespace pelloran {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

QList<QSslCertificate> chainOf(const fs::path& pem) {
    return QSslCertificate::fromPath(QString::fromStdString(pem.string()), QSsl::Pem);
}

class ServiceCertificateTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ours", "theirs", "other"}) fs::create_directory(dir_ / name);
        ours_ = localcloud::ensureCertificates(dir_ / "ours", "pelloran.localhost");
        theirs_ = localcloud::ensureCertificates(dir_ / "theirs", "pelloran.localhost");
    }
    TempFolder temp_{"pelloran-trust"};
    const fs::path dir_ = temp_.path();
    localcloud::CertificateFiles ours_, theirs_;
};

TEST_F(ServiceCertificateTrustTest, TrustsOnlyTheConfiguredAuthorityForTheServiceHost) {
    const ServiceCertificateTrust trust(ours_.caCert.string(), "pelloran.localhost");
    const auto chain = chainOf(ours_.serverCert);
    ASSERT_FALSE(chain.isEmpty());
    EXPECT_TRUE(trust.trusts("pelloran.localhost", chain));
    EXPECT_TRUE(trust.trusts("PELLORAN.localhost", chain));
    EXPECT_FALSE(trust.trusts("example.org", chain));                               // another host
    EXPECT_FALSE(trust.trusts("pelloran.localhost", chainOf(theirs_.serverCert)));  // another CA
    EXPECT_FALSE(trust.trusts("pelloran.localhost", {}));

    // A certificate of our CA that names another host is refused for the service host.
    const auto other = localcloud::ensureCertificates(dir_ / "other", "other.localhost");
    EXPECT_FALSE(ServiceCertificateTrust(other.caCert.string(), "pelloran.localhost")
                     .trusts("pelloran.localhost", chainOf(other.serverCert)));

    EXPECT_FALSE(
        ServiceCertificateTrust("", "pelloran.localhost").trusts("pelloran.localhost", chain));
    EXPECT_FALSE(ServiceCertificateTrust((dir_ / "missing.pem").string(), "pelloran.localhost")
                     .trusts("pelloran.localhost", chain));
}

}  // namespace
}  // namespace pelloran
