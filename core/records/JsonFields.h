#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelloran::json_fields {

// Strict readers for the records' JSON forms. A missing required key or a value of the wrong
// JSON type throws nlohmann's own exception; a missing or null optional is absent.
// Integers must be JSON integers that fit a signed 64-bit value: a fraction or a number
// beyond that range is refused rather than silently converted.

const nlohmann::json& requireObject(const nlohmann::json& j);
std::string requiredText(const nlohmann::json& j, const char* key);
std::int64_t requiredInteger(const nlohmann::json& j, const char* key);
std::optional<std::string> optionalText(const nlohmann::json& j, const char* key);
const nlohmann::json& requiredObject(const nlohmann::json& j, const char* key);

}  // namespace pelloran::json_fields
