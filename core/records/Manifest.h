#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/records/Baseline.h"
#include "core/records/Unicode.h"
#include "core/records/UploadJournal.h"

namespace pelloran {

// The agreed state of one pairing of an account with a local folder. Keys of the maps are
// compared in NFC, so a path in decomposed form finds its composed twin.
struct Manifest {
    // The largest encoded manifest that is written or read (1 MiB).
    static constexpr std::size_t maxEncodedBytes = 1'048'576;

    std::int64_t version = 1;
    std::string accountId;
    std::string folderIdentity;
    TextMap<Baseline> baselines;           // path -> agreed digests
    TextMap<std::string> handledRemote;    // cloud file id -> digest already dealt with
    TextMap<std::string> localCopies;      // local path -> digest of a conflict copy written here
    std::optional<UploadJournal> journal;  // the upload in flight, if any

    // A fresh manifest: version 1, empty maps, no journal.
    Manifest(std::string accountId, std::string folderIdentity)
        : accountId(std::move(accountId)), folderIdentity(std::move(folderIdentity)) {}

    bool operator==(const Manifest& other) const;
};

void to_json(nlohmann::json& j, const Manifest& manifest);
Manifest manifestFromJson(const nlohmann::json& j);

// The file form: compact JSON. Throws DriverError::quota when the encoding is larger than
// maxEncodedBytes, so an oversized manifest is never stored.
std::string encodeManifest(const Manifest& manifest);

// Decodes the file form. A text larger than maxEncodedBytes is refused with
// DriverError::invalidResponse before it is parsed; malformed JSON, missing required keys and
// wrong types fail with nlohmann's own exceptions. Version, account and folder are the
// loader's to check.
Manifest decodeManifest(std::string_view text);

}  // namespace pelloran

namespace nlohmann {
template <>
struct adl_serializer<pelloran::Manifest> {
    static pelloran::Manifest from_json(const json& j) { return pelloran::manifestFromJson(j); }
    static void to_json(json& j, const pelloran::Manifest& m) { pelloran::to_json(j, m); }
};
}  // namespace nlohmann
