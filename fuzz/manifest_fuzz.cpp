// The manifest file form on arbitrary bytes: never a crash, a refusal only as the JSON decoder's
// own error or a DriverError, and an accepted manifest survives a round trip unchanged.
#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/Manifest.h"
#include "fuzz/FuzzInput.h"

using namespace pelloran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Manifest manifest = decodeManifest(fuzz::text(data, size));
        fuzz::require(decodeManifest(encodeManifest(manifest)) == manifest,
                      "an accepted manifest survives a round trip");
    } catch (const DriverError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
