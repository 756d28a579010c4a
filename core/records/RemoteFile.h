#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelloran {

// One file of the user's cloud area as the service announces it. Decoding applies no checks
// beyond JSON types: a record from the service must pass validated() before it is used.
struct RemoteFile {
    std::string id;      // the service's identifier, a UUID text
    std::string path;    // relative, "/"-separated
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string state;   // "pending", "active" or "deleting"
    std::int64_t bytes = 0;

    RemoteFile() = default;
    RemoteFile(std::string id, std::string path, std::string sha256, std::string state,
               std::int64_t bytes)
        : id(std::move(id)),
          path(std::move(path)),
          sha256(std::move(sha256)),
          state(std::move(state)),
          bytes(bytes) {}

    // Checks, in order: the id is a UUID text, bytes lie in 0...8 MiB, sha256 is 64 digits of
    // 0-9a-f, state is one of the three states (invalidResponse for each), and the path is
    // accepted by safePath (its unsafePath passes unchanged). Returns the record unchanged; the
    // path stays exactly as received.
    RemoteFile validated() const;

    bool operator==(const RemoteFile& other) const;
};

void to_json(nlohmann::json& j, const RemoteFile& file);
void from_json(const nlohmann::json& j, RemoteFile& file);

}  // namespace pelloran
