#include "app/service/ServiceAnswers.h"

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"

namespace pelloran {

namespace {

// A response shape must be an object; anything else is the decoder's own type error.
const nlohmann::json& object(const nlohmann::json& j) {
    if (!j.is_object()) (void)j.get<nlohmann::json::object_t>();
    return j;
}

// The value of an optional key: missing and null both mean absent.
const nlohmann::json* optionalKey(const nlohmann::json& j, const char* key) {
    const auto found = object(j).find(key);
    if (found == j.end() || found->is_null()) return nullptr;
    return &*found;
}

}  // namespace

std::optional<AccountAnswer> decodeAccountAnswer(std::string_view body) {
    const auto account = nlohmann::json::parse(body);
    const nlohmann::json* user = optionalKey(account, "user");
    if (!user) return std::nullopt;
    return AccountAnswer{object(*user).at("id").get<std::string>(),
                         user->at("emailVerified").get<bool>()};
}

ListingPage decodeListingPage(std::string_view body) {
    const auto page = nlohmann::json::parse(body);
    const auto entries = object(page).at("files").get<std::vector<RemoteFile>>();
    ListingPage result;
    if (const nlohmann::json* next = optionalKey(page, "next"))
        result.next = next->get<std::string>();
    if (entries.size() > ListingPage::maxFiles)
        throw DriverError::invalidResponse().because(
            "the cloud file listing: a page holds " + std::to_string(entries.size()) +
            " files; at most " + std::to_string(ListingPage::maxFiles));
    for (const auto& file : entries) result.files.push_back(file.validated());
    return result;
}

RemoteFile decodeFileAnswer(std::string_view body) {
    const auto envelope = nlohmann::json::parse(body);
    return object(envelope).at("file").get<RemoteFile>().validated();
}

}  // namespace pelloran
