/*
 * JSON form and equality of a scanned local file: path and digest compare under NFC, so decomposed
 * and composed spellings are equal, and decoding goes through json_fields, refusing missing keys
 * and non-integer sizes.
 */
#include "core/records/LocalFile.h"

#include <nlohmann/json.hpp>

#include "core/records/JsonFields.h"
#include "core/records/Unicode.h"

namespace pelloran {

bool LocalFile::operator==(const LocalFile& other) const {
    return canonicallyEqual(path, other.path) && canonicallyEqual(sha256, other.sha256) &&
           bytes == other.bytes;
}

void to_json(nlohmann::json& j, const LocalFile& file) {
    j = nlohmann::json{{"path", file.path}, {"sha256", file.sha256}, {"bytes", file.bytes}};
}

void from_json(const nlohmann::json& j, LocalFile& file) {
    using namespace json_fields;
    file =
        LocalFile(requiredText(j, "path"), requiredText(j, "sha256"), requiredInteger(j, "bytes"));
}

}  // namespace pelloran
