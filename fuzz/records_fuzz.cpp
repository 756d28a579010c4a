// Feeds arbitrary bytes to everything that parses outside input in the records layer: the path
// rules, the manifest file form and the service's file records. None may crash, and what they
// accept must be stable: an accepted path is its own canonical form, and an accepted manifest
// survives a round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/Manifest.h"
#include "core/records/RemoteFile.h"
#include "core/records/SafePath.h"

using namespace pelloran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        const std::string path = safePath(input);
        if (safePath(path) != path) std::abort();
        if (path.empty() || path.size() > 512 || path.front() == '/' || path.back() == '/')
            std::abort();
    } catch (const DriverError& e) {
        if (!(e == DriverError::unsafePath())) std::abort();
    }

    try {
        const Manifest manifest = decodeManifest(input);
        if (!(decodeManifest(encodeManifest(manifest)) == manifest)) std::abort();
    } catch (const DriverError&) {
    } catch (const nlohmann::json::exception&) {
    }

    try {
        const RemoteFile file = nlohmann::json::parse(input).get<RemoteFile>();
        const RemoteFile checked = file.validated();
        if (!(checked == file) || checked.path != file.path) std::abort();
    } catch (const DriverError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
