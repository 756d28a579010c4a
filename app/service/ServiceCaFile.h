#pragma once

#include <filesystem>
#include <string>

namespace pelloran {

// Where the package keeps the CA a build was configured to trust, relative to the installation
// prefix (the programs find it from their own directory, `<prefix>/bin`).
inline constexpr const char* installedCaFile = "share/pelloran-driver/service-ca.pem";

// The CA file this installation trusts for the service, from the build's setting `configured`:
// - empty: empty (the system's certificate store);
// - "~/..." : that path under the home directory `home` of the user running the program (the
//   local cloud's CA, which each user's local cloud writes on its first start; never packaged);
// - an absolute path: the copy the package installed beside the program
//   (`programDir/../share/pelloran-driver/service-ca.pem`) when there is one, else `configured`
//   itself (the program runs from its build directory).
// An empty `home` leaves "~/..." as it is, so the trust check fails with that path in view.
std::string resolveServiceCaFile(const std::string& configured,
                                 const std::filesystem::path& programDir, const std::string& home);

}  // namespace pelloran
