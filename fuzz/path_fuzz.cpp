// The path rules on arbitrary text: never a crash, a refusal only as unsafePath, and an accepted
// path is its own canonical form, relative, short, without an empty, trailing or hidden part.
#include "core/records/DriverError.h"
#include "core/records/SafePath.h"
#include "fuzz/FuzzInput.h"

using namespace pelloran;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::string path = safePath(fuzz::text(data, size));
        require(safePath(path) == path, "an accepted path is canonical");
        require(!path.empty() && path.size() <= 512, "an accepted path has 1...512 bytes");
        require(path.front() != '/' && path.back() != '/', "an accepted path is relative");
        require(path.find("//") == std::string::npos, "an accepted path has no empty part");
        require(path.front() != '.' && path.find("/.") == std::string::npos,
                "an accepted path names nothing hidden (our temporary files are)");
    } catch (const DriverError& e) {
        require(e == DriverError::unsafePath(), "a refused path is unsafePath");
    }
    return 0;
}
