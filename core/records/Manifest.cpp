#include "core/records/Manifest.h"

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/JsonFields.h"

namespace pelloran {

using nlohmann::json;

// Lookups use the maps' own key matching, so keys equal in NFC find each other; baselines then
// compare with Baseline's ==, and the text maps compare their values canonically.
bool Manifest::operator==(const Manifest& other) const {
    if (version != other.version || !canonicallyEqual(accountId, other.accountId) ||
        !canonicallyEqual(folderIdentity, other.folderIdentity))
        return false;
    if (baselines.size() != other.baselines.size()) return false;
    for (const auto& [path, baseline] : baselines) {
        auto it = other.baselines.find(path);
        if (it == other.baselines.end() || !(it->second == baseline)) return false;
    }
    if (!textMapsEqual(handledRemote, other.handledRemote) ||
        !textMapsEqual(localCopies, other.localCopies))
        return false;
    // Both have a journal or neither; when both do, their contents decide.
    if (journal.has_value() != other.journal.has_value()) return false;
    return !journal || *journal == *other.journal;
}

void to_json(json& j, const Manifest& manifest) {
    json baselines = json::object();
    // Keys are written as stored, not normalised; nlohmann's object type is sorted, so the output
    // key order does not depend on the maps' iteration order.
    for (const auto& [path, baseline] : manifest.baselines) baselines[path] = baseline;
    json handled = json::object();
    for (const auto& [id, digest] : manifest.handledRemote) handled[id] = digest;
    json copies = json::object();
    for (const auto& [path, digest] : manifest.localCopies) copies[path] = digest;
    j = json{{"version", manifest.version},
             {"accountId", manifest.accountId},
             {"folderIdentity", manifest.folderIdentity},
             {"baselines", std::move(baselines)},
             {"handledRemote", std::move(handled)},
             {"localCopies", std::move(copies)}};
    // The key is left out when there is no journal; the decoder reads absent and null alike.
    if (manifest.journal) j["journal"] = *manifest.journal;
}

namespace {

// A value that is not a string throws type_error; insert_or_assign lets a later key replace the
// value of an earlier one the map treats as the same.
TextMap<std::string> textMap(const json& object) {
    TextMap<std::string> out;
    for (const auto& [key, value] : object.items())
        out.insert_or_assign(key, value.get<std::string>());
    return out;
}

}  // namespace

Manifest manifestFromJson(const json& j) {
    using namespace json_fields;
    // requiredText also checks that j is an object, so the j.find below works on an object.
    Manifest manifest(requiredText(j, "accountId"), requiredText(j, "folderIdentity"));
    // The version is taken as written; comparing it with the supported one is the loader's task.
    manifest.version = requiredInteger(j, "version");
    for (const auto& [path, value] : requiredObject(j, "baselines").items())
        manifest.baselines.insert_or_assign(path, value.get<Baseline>());
    manifest.handledRemote = textMap(requiredObject(j, "handledRemote"));
    manifest.localCopies = textMap(requiredObject(j, "localCopies"));
    const auto journal = j.find("journal");
    if (journal != j.end() && !journal->is_null()) manifest.journal = journal->get<UploadJournal>();
    return manifest;
}

std::string encodeManifest(const Manifest& manifest) {
    // dump() without indentation gives the compact form; the limit applies to the bytes of the
    // finished text, e.g. 1048577 bytes throws quota.
    std::string text = json(manifest).dump();
    if (text.size() > Manifest::maxEncodedBytes)
        throw DriverError::quota().because("the sync record would be larger than 1 MiB (" +
                                           std::to_string(text.size()) + " bytes)");
    return text;
}

Manifest decodeManifest(std::string_view text) {
    // Checked before parsing, so an oversized text is never parsed at all.
    if (text.size() > Manifest::maxEncodedBytes)
        throw DriverError::invalidResponse().because("the sync record is larger than 1 MiB");
    return manifestFromJson(json::parse(text));
}

}  // namespace pelloran
