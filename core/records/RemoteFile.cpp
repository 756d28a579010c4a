/*
 * Validation, equality and JSON form of a cloud file record. from_json only checks JSON types;
 * validated() then applies the content rules in a fixed order and throws at the first one broken,
 * each invalidResponse carrying the record's path as received and a cause prefixed "the cloud's
 * record:".
 */
#include "core/records/RemoteFile.h"

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/JsonFields.h"
#include "core/records/Limits.h"
#include "core/records/SafePath.h"
#include "core/records/Sha256.h"
#include "core/records/Unicode.h"
#include "core/records/Uuid.h"

namespace pelloran {

RemoteFile RemoteFile::validated() const {
    // The lambda only builds the error; each failing check throws what it returns.
    const auto invalid = [&](const std::string& cause) {
        return DriverError::invalidResponse().at(path).because("the cloud's record: " + cause);
    };
    if (!isUuidText(id)) throw invalid("its identifier is not a UUID");
    // Both ends are accepted: 0 and 8388608 pass, -1 and 8388609 fail.
    if (bytes < 0 || bytes > Limits::fileBytes)
        throw invalid("its size " + std::to_string(bytes) + " is outside 0 to 8 MiB");
    // ASCII digits and letters only: full-width look-alikes must never reach a file name.
    if (!isDigestText(sha256)) throw invalid("its SHA-256 is not 64 lower-case hex digits");
    // Compared byte for byte, so "Active" or "active " is refused.
    if (state != "pending" && state != "active" && state != "deleting")
        throw invalid("its state is not pending, active or deleting");
    // The NFC result is discarded so the record keeps its path exactly as received; a refused path
    // throws safePath's own unsafePath.
    safePath(path);
    return *this;
}

bool RemoteFile::operator==(const RemoteFile& other) const {
    // Text fields compare under NFC, so two records differing only in normalisation of the path
    // are equal.
    return canonicallyEqual(id, other.id) && canonicallyEqual(path, other.path) &&
           canonicallyEqual(sha256, other.sha256) && canonicallyEqual(state, other.state) &&
           bytes == other.bytes;
}

void to_json(nlohmann::json& j, const RemoteFile& file) {
    j = nlohmann::json{{"id", file.id},
                       {"path", file.path},
                       {"sha256", file.sha256},
                       {"state", file.state},
                       {"bytes", file.bytes}};
}

void from_json(const nlohmann::json& j, RemoteFile& file) {
    using namespace json_fields;
    file = RemoteFile(requiredText(j, "id"), requiredText(j, "path"), requiredText(j, "sha256"),
                      requiredText(j, "state"), requiredInteger(j, "bytes"));
}

}  // namespace pelloran
