#include "app/service/ServiceCaFile.h"

#include <system_error>

namespace pelloran {

std::string resolveServiceCaFile(const std::string& configured,
                                 const std::filesystem::path& programDir, const std::string& home) {
    if (configured.empty()) return configured;
    if (configured.starts_with("~/")) {
        if (home.empty()) return configured;
        return (std::filesystem::path(home) / configured.substr(2)).string();
    }
    const std::filesystem::path packaged = programDir.parent_path() / installedCaFile;
    std::error_code error;
    if (!programDir.empty() && std::filesystem::is_regular_file(packaged, error))
        return packaged.string();
    return configured;
}

}  // namespace pelloran
