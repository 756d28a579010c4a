#include "core/records/UploadJournal.h"

#include <nlohmann/json.hpp>

#include "core/records/Baseline.h"
#include "core/records/JsonFields.h"
#include "core/records/Unicode.h"

namespace pelloran {

bool UploadJournal::operator==(const UploadJournal& other) const {
    return canonicallyEqual(requestId, other.requestId) &&
           canonicallyEqual(localPath, other.localPath) &&
           canonicallyEqual(remotePath, other.remotePath) &&
           canonicallyEqual(sha256, other.sha256) && bytes == other.bytes &&
           optionalTextEqual(remoteId, other.remoteId);
}

void to_json(nlohmann::json& j, const UploadJournal& journal) {
    j = nlohmann::json{{"requestId", journal.requestId},
                       {"localPath", journal.localPath},
                       {"remotePath", journal.remotePath},
                       {"sha256", journal.sha256},
                       {"bytes", journal.bytes}};
    if (journal.remoteId) j["remoteId"] = *journal.remoteId;
}

void from_json(const nlohmann::json& j, UploadJournal& journal) {
    using namespace json_fields;
    journal = UploadJournal(requiredText(j, "requestId"), requiredText(j, "localPath"),
                            requiredText(j, "remotePath"), requiredText(j, "sha256"),
                            requiredInteger(j, "bytes"), optionalText(j, "remoteId"));
}

}  // namespace pelloran
