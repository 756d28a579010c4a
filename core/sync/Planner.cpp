#include "core/sync/Planner.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/records/ByteText.h"
#include "core/records/DriverError.h"
#include "core/records/Limits.h"
#include "core/records/SafePath.h"
#include "core/records/Unicode.h"

namespace pelloran {

namespace {

constexpr std::size_t maxTransfers = 10;
constexpr std::size_t digestCharacters = 12;
constexpr const char* capWarning =
    "Only the first 10 transfers will run. Review the remaining files in the next sync.";

// A running sum of byte counts. An overflow of 64-bit arithmetic sticks and counts as over the
// limit, so absurd sizes (the folder scan cannot produce them, a caller could) refuse instead
// of wrapping round into a small number that passes.
class ByteSum {
public:
    void add(std::int64_t bytes) {
        if (__builtin_add_overflow(value_, bytes, &value_)) overflowed_ = true;
    }
    bool overLimit() const { return overflowed_ || value_ > Limits::totalBytes; }
    // For a failure's detail: "70.3 MB", or "more than 9.2 EB" after an overflow.
    std::string text() const { return (overflowed_ ? "more than " : "") + byteText(value_); }

private:
    std::int64_t value_ = 0;
    bool overflowed_ = false;
};

// One path under review: its written form (the local file's form when both sides have it), its
// sort key and what each side has there. The texts are views into the indexes and inputs,
// which outlive the entries.
struct Entry {
    std::string_view path;
    std::string_view order;  // NFC form; byte order of NFC texts is scalar-value order
    const LocalFile* local = nullptr;
    const RemoteFile* remote = nullptr;
};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case and diacritic folding of a path. An ASCII text has no marks to remove and folds to its
// lower case, exactly as the full folding would; the shortcut saves the Unicode machinery on
// the common case. The results of both branches live in one set, so they must agree.
std::string foldedPath(std::string_view path) {
    if (!isAscii(path)) return foldCaseAndDiacritics(path);
    std::string folded(path);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The first `count` Unicode scalars of a UTF-8 text, never cutting a sequence in two.
std::string_view firstScalars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    std::size_t seen = 0;
    while (end < text.size()) {
        const auto byte = static_cast<unsigned char>(text[end]);
        if ((byte & 0xC0) != 0x80) {  // a lead byte starts the next scalar
            if (seen == count) break;
            ++seen;
        }
        ++end;
    }
    return text.substr(0, end);
}

// The quota failures, saying which side, which limit and by how much.
DriverError tooManyFiles(const char* side, std::int64_t count) {
    return DriverError::quota().because(std::string(side) + " " + std::to_string(count) +
                                        " files; at most 200");
}
DriverError tooManyBytes(const char* side, const ByteSum& sum) {
    return DriverError::quota().because(std::string(side) + " " + sum.text() +
                                        "; at most 64 MiB (67.1 MB) in all");
}

void checkInputLimits(const std::vector<LocalFile>& local, const std::vector<RemoteFile>& remote) {
    const auto localCount = static_cast<std::int64_t>(local.size());
    const auto remoteCount = static_cast<std::int64_t>(remote.size());
    if (localCount > Limits::files) throw tooManyFiles("the folder holds", localCount);
    if (remoteCount > Limits::files) throw tooManyFiles("the cloud holds", remoteCount);
    ByteSum localBytes;
    for (const LocalFile& file : local) localBytes.add(file.bytes);
    if (localBytes.overLimit()) throw tooManyBytes("the folder holds", localBytes);
    ByteSum remoteBytes;
    for (const RemoteFile& file : remote) remoteBytes.add(file.bytes);
    if (remoteBytes.overLimit()) throw tooManyBytes("the cloud holds", remoteBytes);
}

// The counts are the input counts, so files skipped for their cloud state still take their
// place: they exist on that side whatever this run does with them.
void checkProjectedLimits(const std::vector<LocalFile>& local,
                          const std::vector<RemoteFile>& remote,
                          const std::vector<SyncAction>& actions) {
    std::int64_t uploads = 0;
    std::int64_t downloads = 0;
    ByteSum cloudAfter;
    ByteSum localAfter;
    for (const RemoteFile& file : remote) cloudAfter.add(file.bytes);
    for (const LocalFile& file : local) localAfter.add(file.bytes);
    for (const SyncAction& action : actions) {
        if (action.kind == SyncAction::Kind::upload) {
            ++uploads;
            cloudAfter.add(action.bytes);
        } else {
            ++downloads;
            localAfter.add(action.bytes);
        }
    }
    const std::int64_t cloudFiles = static_cast<std::int64_t>(remote.size()) + uploads;
    const std::int64_t localFiles = static_cast<std::int64_t>(local.size()) + downloads;
    if (cloudFiles > Limits::files)
        throw tooManyFiles("after this sync the cloud would hold", cloudFiles);
    if (cloudAfter.overLimit())
        throw tooManyBytes("after this sync the cloud would hold", cloudAfter);
    if (localFiles > Limits::files)
        throw tooManyFiles("after this sync the folder would hold", localFiles);
    if (localAfter.overLimit())
        throw tooManyBytes("after this sync the folder would hold", localAfter);
}

// A conflict copy's name can also be the name of a file that is planned on its own (a local
// file named like the upload copy of another, a cloud file named like the download copy of
// another). Both transfers would create the same destination; the second would be refused
// for ever and its journal never confirmed. Such a plan is refused as a whole, like any other
// taken copy path.
void checkDistinctDestinations(const std::vector<SyncAction>& actions) {
    // Destination -> the source of the first transfer to it, to name both in the refusal.
    TextMap<std::string_view> cloudDestinations;
    TextMap<std::string_view> localDestinations;
    for (const SyncAction& action : actions) {
        const bool upload = action.kind == SyncAction::Kind::upload;
        const std::string& destination = upload ? action.remotePath : action.localPath;
        const std::string& source = upload ? action.localPath : action.remotePath;
        auto& taken = upload ? cloudDestinations : localDestinations;
        const auto [first, fresh] = taken.try_emplace(destination, source);
        if (!fresh)
            throw DriverError::destinationExists()
                .at(destination)
                .because(std::string(upload ? "two uploads" : "two downloads") +
                         " would create it, from " + printablePath(first->second) + " and from " +
                         printablePath(source));
    }
}

}  // namespace

std::string Planner::copyPath(std::string_view path, std::string_view source,
                              std::string_view digest) {
    std::string directory;
    std::string_view name = path;
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
        name = path.substr(slash + 1);
        std::string_view rest = path.substr(0, slash);
        while (!rest.empty()) {
            const std::size_t next = rest.find('/');
            const std::string_view component = rest.substr(0, next);
            if (!component.empty()) {
                directory += component;
                directory += '/';
            }
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }

    // The extension is the text after the last "." of the name, like a file URL's extension,
    // with two deterministic exceptions where that text cannot be an extension: a name ending
    // in "." ("a." has no extension and stays whole, so the copy is "a. (Mac ...)") and a name
    // whose only "." is its first character (".profile" is all stem). Names with several dots
    // split at the last one: "archive.tar.gz" is "archive.tar" and "gz". Spaces are kept as
    // they are on either side of the split.
    std::string_view stem = name;
    std::string_view extension;
    if (const std::size_t dot = name.rfind('.');
        dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }

    std::string copy = directory;
    copy += stem;
    copy += " (";
    copy += source;
    copy += ' ';
    copy += firstScalars(digest, digestCharacters);
    copy += ')';
    if (!extension.empty()) {
        copy += '.';
        copy += extension;
    }
    // The name grows by at least 17 bytes; safePath refuses it when a limit is passed.
    return safePath(copy);
}

SyncPlan Planner::review(const std::vector<LocalFile>& local, const std::vector<RemoteFile>& remote,
                         const Manifest& manifest) {
    checkInputLimits(local, remote);

    // Local index, keyed by the NFC form safePath returns, and the folded form of every path:
    // two files that a case- or accent-insensitive file system would treat as one cannot be
    // told apart on the other side, so the whole review is refused.
    TextMap<const LocalFile*> localIndex;
    TextMap<const LocalFile*> folded;
    localIndex.reserve(local.size());
    folded.reserve(local.size());
    for (const LocalFile& file : local) {
        std::string path = safePath(file.path);
        // The scan hands over paths as the path rules return them; only the normalisation
        // form may differ, and a path in another form is the same path.
        if (!canonicallyEqual(path, file.path))
            throw DriverError::unsafePath().at(file.path).because("not in its canonical form");
        if (file.bytes < 0 || file.bytes > Limits::fileBytes)
            throw DriverError::unsafePath().at(file.path).because(
                "its size " + std::to_string(file.bytes) + " is outside 0 to 8 MiB");
        std::string folding = foldedPath(path);
        if (!localIndex.try_emplace(std::move(path), &file).second)
            throw DriverError::unsafePath().at(file.path).because("listed twice");
        if (const auto [other, added] = folded.try_emplace(std::move(folding), &file); !added)
            throw DriverError::unsafePath().at(file.path).because(
                "differs from " + printablePath(other->second->path) +
                " only in letter case or accents; the cloud cannot tell them apart");
    }

    // Remote index over validated copies. Cloud paths are kept as received and not folded:
    // the service may hold names that differ only in case, and each is planned on its own.
    std::vector<RemoteFile> validatedRemote;
    validatedRemote.reserve(remote.size());
    TextMap<const RemoteFile*> remoteIndex;
    remoteIndex.reserve(remote.size());
    // One entry at a time, so that a duplicate is reported before a later entry's own fault.
    for (const RemoteFile& file : remote) {
        const RemoteFile& valid = validatedRemote.emplace_back(file.validated());  // reserved
        if (!remoteIndex.emplace(valid.path, &valid).second)
            throw DriverError::invalidResponse()
                .at(valid.path)
                .because("the cloud lists this path twice");
    }

    // The union of paths, each once, in the local file's form where both sides have it. The
    // order of the indexes does not matter: the union is sorted and has no ties.
    std::vector<Entry> entries;
    entries.reserve(localIndex.size() + validatedRemote.size());
    for (const auto& [path, file] : localIndex) {
        const auto found = remoteIndex.find(path);
        entries.push_back(
            Entry{path, path, file, found == remoteIndex.end() ? nullptr : found->second});
    }
    std::vector<std::string> composedCloudPaths;
    composedCloudPaths.reserve(validatedRemote.size());  // no reallocation: entries view them
    for (const RemoteFile& file : validatedRemote) {
        if (localIndex.contains(file.path)) continue;
        std::string_view order = file.path;
        if (!isAscii(file.path)) order = composedCloudPaths.emplace_back(nfc(file.path));
        entries.push_back(Entry{file.path, order, nullptr, &file});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.order < b.order; });

    SyncPlan plan;
    plan.accountId = manifest.accountId;
    plan.folderIdentity = manifest.folderIdentity;
    std::vector<SyncAction> actions;

    for (const Entry& entry : entries) {
        const LocalFile* l = entry.local;
        const RemoteFile* r = entry.remote;
        const std::string path(entry.path);

        if (r != nullptr && r->state != "active") {
            plan.warnings.push_back(path + ": cloud state is " + r->state +
                                    "; no transfer prepared.");
            continue;
        }

        plan.baselines.insert_or_assign(
            path, Baseline(l ? std::optional<std::string>(l->sha256) : std::nullopt,
                           r ? std::optional<std::string>(r->sha256) : std::nullopt));

        if (l == nullptr) {
            const auto handled = manifest.handledRemote.find(r->id);
            if (handled != manifest.handledRemote.end() && handled->second == r->sha256) continue;
            actions.emplace_back(SyncAction::Kind::download, path, path, r->sha256, r->bytes, *r,
                                 false);
            continue;
        }
        if (r == nullptr) {
            const auto copied = manifest.localCopies.find(path);
            if (copied != manifest.localCopies.end() && copied->second == l->sha256) continue;
            actions.emplace_back(SyncAction::Kind::upload, path, path, l->sha256, l->bytes,
                                 std::nullopt, false);
            continue;
        }
        if (l->sha256 == r->sha256) continue;

        const auto baseline = manifest.baselines.find(path);
        const Baseline* b = baseline == manifest.baselines.end() ? nullptr : &baseline->second;
        const bool localChanged = b == nullptr || !b->localHash || *b->localHash != l->sha256;
        const bool cloudChanged = b == nullptr || !b->remoteHash || *b->remoteHash != r->sha256;

        if (localChanged) {
            std::string copy = copyPath(path, "Mac", l->sha256);
            const auto existing = remoteIndex.find(copy);
            if (existing == remoteIndex.end()) {
                actions.emplace_back(SyncAction::Kind::upload, path, std::move(copy), l->sha256,
                                     l->bytes, std::nullopt, true);
            } else if (existing->second->state != "active" ||
                       existing->second->sha256 != l->sha256) {
                throw DriverError::destinationExists().at(copy).because(
                    "the cloud already holds a different file there (the conflict copy of " +
                    printablePath(path) + ")");
            }
        }
        if (cloudChanged) {
            std::string copy = copyPath(path, "Cloud", r->sha256);
            const auto existing = localIndex.find(copy);
            if (existing == localIndex.end()) {
                actions.emplace_back(SyncAction::Kind::download, std::move(copy), path, r->sha256,
                                     r->bytes, *r, true);
            } else if (existing->second->sha256 != r->sha256) {
                throw DriverError::destinationExists().at(copy).because(
                    "a different file already exists there (the conflict copy of " +
                    printablePath(path) + ")");
            }
        }
    }

    checkDistinctDestinations(actions);
    checkProjectedLimits(local, remote, actions);

    if (actions.size() > maxTransfers) {
        plan.warnings.emplace_back(capWarning);
        // A path whose transfer does not run this time keeps no agreement, so the next review
        // plans it again; that holds even when its first action made the cut.
        for (std::size_t i = maxTransfers; i < actions.size(); ++i) {
            const SyncAction& cut = actions[i];
            plan.baselines.erase(cut.kind == SyncAction::Kind::download ? cut.remotePath
                                                                        : cut.localPath);
        }
        plan.deferred = actions.size() - maxTransfers;
        actions.resize(maxTransfers);
    }
    plan.actions = std::move(actions);
    return plan;
}

}  // namespace pelloran
