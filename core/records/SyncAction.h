#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/Baseline.h"
#include "core/records/RemoteFile.h"
#include "core/records/Unicode.h"

namespace pelloran {

// One planned transfer. An upload reads localPath and creates remotePath; a download fetches
// `remote` (at remotePath) and creates localPath. Only the destination can be a conflict copy.
struct SyncAction {
    enum class Kind { upload, download };

    Kind kind = Kind::upload;
    std::string localPath;
    std::string remotePath;
    std::string digest;  // the digest the transferred content must have
    std::int64_t bytes = 0;
    std::optional<RemoteFile> remote;  // present for downloads
    bool conflict = false;

    SyncAction() = default;
    SyncAction(Kind kind, std::string localPath, std::string remotePath, std::string digest,
               std::int64_t bytes, std::optional<RemoteFile> remote, bool conflict)
        : kind(kind),
          localPath(std::move(localPath)),
          remotePath(std::move(remotePath)),
          digest(std::move(digest)),
          bytes(bytes),
          remote(std::move(remote)),
          conflict(conflict) {}

    // kind text, ":", localPath, ":", remotePath. Stable identity in lists; never stored.
    std::string id() const;

    bool operator==(const SyncAction& other) const;
};

// "upload" or "download".
std::string_view kindText(SyncAction::Kind kind);
// The Kind of a text form; no value for any other text.
std::optional<SyncAction::Kind> kindFromText(std::string_view text);

// The result of one review, shown to the user and later applied. No equality on purpose.
struct SyncPlan {
    std::string accountId;
    std::string folderIdentity;
    std::vector<SyncAction> actions;  // at most 10, in planned order
    TextMap<Baseline> baselines;      // the agreement to record once every action succeeded
    std::vector<std::string> warnings;
    // Planned actions beyond the cap that this plan leaves for a later review (0 without a cut).
    std::size_t deferred = 0;

    SyncPlan() = default;
    SyncPlan(std::string accountId, std::string folderIdentity, std::vector<SyncAction> actions,
             TextMap<Baseline> baselines, std::vector<std::string> warnings)
        : accountId(std::move(accountId)),
          folderIdentity(std::move(folderIdentity)),
          actions(std::move(actions)),
          baselines(std::move(baselines)),
          warnings(std::move(warnings)) {}
};

}  // namespace pelloran

template <>
struct std::hash<pelloran::SyncAction::Kind> {
    std::size_t operator()(pelloran::SyncAction::Kind kind) const noexcept {
        return std::hash<std::string_view>{}(pelloran::kindText(kind));
    }
};
