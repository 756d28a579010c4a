#include "tests/sweeps/ShimLog.h"

#include <fstream>
#include <stdexcept>

namespace pelloran::sweeps {

namespace {

// The number after `key` in `text`, or `fallback`.
long field(const std::string& text, const std::string& key, long fallback) {
    const auto at = text.find(" " + key);
    return at == std::string::npos ? fallback : std::stol(text.substr(at + key.size() + 1));
}

}  // namespace

std::vector<ShimPoint> readShimLog(const std::filesystem::path& log) {
    std::vector<ShimPoint> points;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // "N kind PATH fs=M ...": the path may hold spaces, the fields after it do not.
        ShimPoint point;
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        const auto fields = line.find(" fs=", second);
        if (first == std::string::npos || second == std::string::npos ||
            fields == std::string::npos)
            throw std::runtime_error("malformed shim log line: " + line);
        point.number = std::stol(line.substr(0, first));
        point.kind = line.substr(first + 1, second - first - 1);
        point.path = line.substr(second + 1, fields - second - 1);
        const std::string rest = line.substr(fields);
        point.fs = field(rest, "fs=", 0);
        point.ino = field(rest, "ino=", -1);
        point.flags = field(rest, "flags=", 0);
        point.at = field(rest, "at=", 0);
        point.len = field(rest, "len=", 0);
        point.data = field(rest, "data=", -1);
        point.result = field(rest, "result=", 0);
        point.killed = rest.ends_with(" killed");
        point.failed = rest.find(" failed errno=") != std::string::npos;
        if (const auto from = rest.find(" from="); from != std::string::npos) {
            const auto end = rest.rfind(" result=");
            point.from = rest.substr(from + 6, end - from - 6);
        }
        points.push_back(std::move(point));
    }
    return points;
}

}  // namespace pelloran::sweeps
