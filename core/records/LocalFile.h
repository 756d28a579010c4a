#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelloran {

// One regular file of the paired folder as the scan found it.
struct LocalFile {
    std::string path;    // folder-relative, as accepted by safePath
    std::string sha256;  // digest of the content at scan time
    std::int64_t bytes = 0;

    LocalFile() = default;
    LocalFile(std::string path, std::string sha256, std::int64_t bytes)
        : path(std::move(path)), sha256(std::move(sha256)), bytes(bytes) {}

    bool operator==(const LocalFile& other) const;
};

void to_json(nlohmann::json& j, const LocalFile& file);
void from_json(const nlohmann::json& j, LocalFile& file);

}  // namespace pelloran
