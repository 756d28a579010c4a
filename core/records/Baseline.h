#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelloran {

// For one path, the digests both sides had when they last agreed. An absent digest means
// that side had no file.
struct Baseline {
    std::optional<std::string> localHash;
    std::optional<std::string> remoteHash;

    Baseline() = default;
    Baseline(std::optional<std::string> localHash,
             std::optional<std::string> remoteHash = std::nullopt)
        : localHash(std::move(localHash)), remoteHash(std::move(remoteHash)) {}

    bool operator==(const Baseline& other) const;
};

void to_json(nlohmann::json& j, const Baseline& baseline);
void from_json(const nlohmann::json& j, Baseline& baseline);

// Canonical equality of two optional texts: absent equals only absent.
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace pelloran
