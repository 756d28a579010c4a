#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelloran::sweeps {

// One line of the call shim's log (see CallShim.c).
struct ShimPoint {
    long number = 0;
    long fs = 0;  // number among the file-system points; 0 for the network
    std::string kind;
    std::string path;  // absolute; "-" for the network
    std::string from;  // rename and link: the old name
    long ino = -1;
    long flags = 0;
    long at = 0, len = 0, data = -1;  // write: file offset, length, position in the data file
    long result = 0;
    bool killed = false;  // the process was killed before this point was made
    bool failed = false;  // the point was made to fail

    bool network() const { return fs == 0; }
};

std::vector<ShimPoint> readShimLog(const std::filesystem::path& log);

}  // namespace pelloran::sweeps
