#pragma once

#include <optional>
#include <string>

namespace pelloran {

// The user's persistent settings, as far as the model uses them: one stored folder grant per
// account, under the key "folder-" + SHA-256 text of the account identifier. The grant is opaque
// bytes to the store (the model encodes the folder's path and identity in it). Entries are
// never removed.
class FolderGrantStore {
public:
    virtual ~FolderGrantStore() = default;

    // The bytes stored under `key`, or nothing.
    virtual std::optional<std::string> load(const std::string& key) const = 0;

    // Stores `grant` under `key`, replacing any earlier value. Throws (std::exception) when the
    // settings cannot be written.
    virtual void store(const std::string& key, const std::string& grant) = 0;
};

}  // namespace pelloran
