#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelloran {

// The record of one upload in flight, kept until the service confirms the upload, so that an
// upload whose outcome was never confirmed can be reconciled later with the same key.
struct UploadJournal {
    std::string requestId;  // lower-case UUID text, sent as the idempotency key
    std::string localPath;
    std::string remotePath;
    std::string sha256;
    std::int64_t bytes = 0;
    std::optional<std::string> remoteId;  // the service's id, once an answer named it

    UploadJournal() = default;
    UploadJournal(std::string requestId, std::string localPath, std::string remotePath,
                  std::string sha256, std::int64_t bytes,
                  std::optional<std::string> remoteId = std::nullopt)
        : requestId(std::move(requestId)),
          localPath(std::move(localPath)),
          remotePath(std::move(remotePath)),
          sha256(std::move(sha256)),
          bytes(bytes),
          remoteId(std::move(remoteId)) {}

    bool operator==(const UploadJournal& other) const;
};

void to_json(nlohmann::json& j, const UploadJournal& journal);
void from_json(const nlohmann::json& j, UploadJournal& journal);

}  // namespace pelloran
