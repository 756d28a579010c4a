/*
 * Strict readers that first require the value to be a JSON object, so an array or scalar where a
 * record belongs fails with one consistent type_error (302) naming its actual type. Text and
 * objects are read by key; integers accept signed values and non-negative ones up to INT64_MAX,
 * and refuse floats.
 */
#include "core/records/JsonFields.h"

#include <limits>

namespace pelloran::json_fields {

using nlohmann::json;

const json& requireObject(const json& j) {
    if (!j.is_object())
        throw json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    return j;
}

std::string requiredText(const json& j, const char* key) {
    return requireObject(j).at(key).get<std::string>();
}

std::int64_t requiredInteger(const json& j, const char* key) {
    const json& value = requireObject(j).at(key);
    // nlohmann stores non-negative integers it parses as unsigned, so 9223372036854775808 lands
    // here and throws out_of_range 406 instead of wrapping to a negative value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw json::out_of_range::create(406, std::string("number out of range for key ") + key,
                                             &value);
        return static_cast<std::int64_t>(u);
    }
    // A number such as 1.5 or 1e3 is number_float, so it is refused here rather than truncated.
    if (!value.is_number_integer())
        throw json::type_error::create(
            302, std::string("type must be an integer, but is ") + value.type_name(), &value);
    return value.get<std::int64_t>();
}

std::optional<std::string> optionalText(const json& j, const char* key) {
    const auto it = requireObject(j).find(key);
    // Comparing with j.end() is valid because requireObject returns j itself. A key present with
    // null counts as absent; any other non-string value still throws from get.
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

const json& requiredObject(const json& j, const char* key) {
    // The outer check covers j, the inner one the value under the key.
    return requireObject(requireObject(j).at(key));
}

}  // namespace pelloran::json_fields
