#include "localcloud/Faults.h"

#include <fnmatch.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pelloran::localcloud {

namespace {

const std::pair<FaultAction, const char*> actionNames[] = {
    {FaultAction::status, "status"},
    {FaultAction::delay, "delay"},
    {FaultAction::closeBefore, "close-before"},
    {FaultAction::closeAfter, "close-after"},
    {FaultAction::truncate, "truncate"},
    {FaultAction::corrupt, "corrupt"},
    {FaultAction::longLength, "long-length"},
    {FaultAction::chunked, "chunked"},
    {FaultAction::redirect, "redirect"},
    {FaultAction::pending, "pending"},
};

}  // namespace

FaultRule faultRuleFromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("a fault rule is a JSON object");
    FaultRule rule;
    try {
        rule.method = json.value("method", std::string("*"));
        rule.path = json.at("path").get<std::string>();
        auto action = json.at("action").get<std::string>();
        bool known = false;
        for (const auto& [value, name] : actionNames)
            if (action == name) {
                rule.action = value;
                known = true;
            }
        if (!known) throw std::invalid_argument("unknown fault action \"" + action + "\"");
        rule.status = json.value("status", rule.action == FaultAction::redirect ? 302 : 500);
        rule.delayMs = json.value("delayMs", std::int64_t{0});
        rule.bytes = json.value("bytes", std::int64_t{-1});
        rule.location = json.value("location", rule.location);
        rule.times = json.value("times", 1);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("bad fault rule: ") + e.what());
    }
    if (rule.path.empty() || rule.path[0] != '/')
        throw std::invalid_argument("a fault rule's path begins with /");
    if (rule.status < 100 || rule.status > 599)
        throw std::invalid_argument("a fault rule's status lies in 100...599");
    if (rule.delayMs < 0 || rule.delayMs > 600'000)
        throw std::invalid_argument("a fault rule's delayMs lies in 0...600000");
    if (rule.times == 0) throw std::invalid_argument("a fault rule's times is not 0");
    return rule;
}

nlohmann::json toJson(const FaultRule& rule) {
    std::string action;
    for (const auto& [value, name] : actionNames)
        if (value == rule.action) action = name;
    return {{"id", rule.id},       {"method", rule.method},     {"path", rule.path},
            {"action", action},    {"status", rule.status},     {"delayMs", rule.delayMs},
            {"bytes", rule.bytes}, {"location", rule.location}, {"times", rule.times},
            {"fired", rule.fired}};
}

int Faults::add(FaultRule rule) {
    std::lock_guard lock(mutex_);
    rule.id = nextId_++;
    rule.fired = 0;
    rules_.push_back(rule);
    return rule.id;
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<FaultRule> Faults::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto& rule : rules_) {
        if (rule.times >= 0 && rule.fired >= rule.times) continue;
        if (rule.method != "*" && rule.method != method) continue;
        if (fnmatch(rule.path.c_str(), path.c_str(), 0) != 0) continue;
        ++rule.fired;
        return rule;
    }
    return std::nullopt;
}

std::vector<FaultRule> Faults::rules() {
    std::lock_guard lock(mutex_);
    return rules_;
}

}  // namespace pelloran::localcloud
