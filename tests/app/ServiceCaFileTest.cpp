// Which CA file a build's setting leads to, in the build tree and in an installed tree.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "app/service/ServiceCaFile.h"
#include "tests/support/TempFolder.h"

namespace pelloran::testing {
namespace {

struct CaCase {
    const char* name;
    std::string configured;
    bool packagedCopy;  // the installed tree holds share/pelloran-driver/service-ca.pem
    std::string home;
    std::string expected;  // "PACKAGED": the installed copy
};

class ServiceCaFileTest : public ::testing::TestWithParam<CaCase> {};

TEST_P(ServiceCaFileTest, ResolvesTheBuildSetting) {
    const CaCase& c = GetParam();
    TempFolder prefix("ca-prefix");
    std::filesystem::create_directories(prefix / "bin");
    const std::filesystem::path packaged = prefix / installedCaFile;
    if (c.packagedCopy) {
        std::filesystem::create_directories(packaged.parent_path());
        std::ofstream(packaged) << "-----BEGIN CERTIFICATE-----\n";
    }
    const std::string expected = c.expected == "PACKAGED" ? packaged.string() : c.expected;
    EXPECT_EQ(resolveServiceCaFile(c.configured, prefix / "bin", c.home), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, ServiceCaFileTest,
                         ::testing::Values(CaCase{"system store", "", true, "/home/u", ""},
                                           CaCase{"user's local cloud", "~/.local/share/ca.pem",
                                                  true, "/home/u", "/home/u/.local/share/ca.pem"},
                                           CaCase{"no home", "~/ca.pem", false, "", "~/ca.pem"},
                                           CaCase{"fixed CA, installed", "/etc/build/ca.pem", true,
                                                  "/home/u", "PACKAGED"},
                                           CaCase{"fixed CA, build tree", "/etc/build/ca.pem",
                                                  false, "/home/u", "/etc/build/ca.pem"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace pelloran::testing
