/*
 * Compares and serializes a Baseline. Two baselines are equal when each side's digest is absent in
 * both or canonically equal in both. The JSON object gets a key only for each digest that is
 * present.
 */
#include "core/records/Baseline.h"

#include <nlohmann/json.hpp>

#include "core/records/JsonFields.h"
#include "core/records/Unicode.h"

namespace pelloran {

bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both are present or both absent here. Two absent texts are equal, and two present ones
    // compare by canonicallyEqual rather than byte for byte.
    return !a || canonicallyEqual(*a, *b);
}

bool Baseline::operator==(const Baseline& other) const {
    return optionalTextEqual(localHash, other.localHash) &&
           optionalTextEqual(remoteHash, other.remoteHash);
}

void to_json(nlohmann::json& j, const Baseline& baseline) {
    j = nlohmann::json::object();
    if (baseline.localHash) j["localHash"] = *baseline.localHash;
    if (baseline.remoteHash) j["remoteHash"] = *baseline.remoteHash;
}

void from_json(const nlohmann::json& j, Baseline& baseline) {
    using namespace json_fields;
    baseline = Baseline(optionalText(j, "localHash"), optionalText(j, "remoteHash"));
}

}  // namespace pelloran
