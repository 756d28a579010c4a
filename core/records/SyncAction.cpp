/*
 * Text forms of the action kind, the list identity of an action, and equality. kindText and
 * kindFromText are exact inverses over "upload" and "download".
 */
#include "core/records/SyncAction.h"

namespace pelloran {

std::string_view kindText(SyncAction::Kind kind) {
    // With two kinds, anything but upload is download.
    return kind == SyncAction::Kind::upload ? "upload" : "download";
}

std::optional<SyncAction::Kind> kindFromText(std::string_view text) {
    if (text == "upload") return SyncAction::Kind::upload;
    if (text == "download") return SyncAction::Kind::download;
    return std::nullopt;
}

// An upload of a/x.txt to a/x.txt gives "upload:a/x.txt:a/x.txt".
std::string SyncAction::id() const {
    std::string out(kindText(kind));
    out += ':';
    out += localPath;
    out += ':';
    out += remotePath;
    return out;
}

bool SyncAction::operator==(const SyncAction& other) const {
    // Paths and digest compare under NFC, the remote record through RemoteFile's ==, and the
    // conflict flag counts.
    return kind == other.kind && canonicallyEqual(localPath, other.localPath) &&
           canonicallyEqual(remotePath, other.remotePath) &&
           canonicallyEqual(digest, other.digest) && bytes == other.bytes &&
           remote == other.remote && conflict == other.conflict;
}

}  // namespace pelloran
