// The request target check on arbitrary request paths: never a crash, a refusal only as
// unsafePath; an accepted target always goes to the service origin itself (https, its host, no
// port or user information) and checking its own URL again gives the same target.
#include "app/service/RequestRules.h"
#include "core/records/DriverError.h"
#include "fuzz/FuzzInput.h"

using namespace pelloran;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServiceOrigin origin = ServiceOrigin::parse("https://pelloran.localhost");
    try {
        const RequestTarget target = requestTarget(origin, fuzz::text(data, size));
        require(target.url.starts_with(origin.text + "/"), "a target stays at the origin");
        require(target.path.starts_with("/"), "a target's path is absolute");
        const RequestTarget again =
            requestTarget(origin, std::string_view(target.url).substr(origin.text.size()));
        require(again.url == target.url && again.path == target.path,
                "a target's own URL is the same target");
    } catch (const DriverError& e) {
        require(e == DriverError::unsafePath(), "a refused target is unsafePath");
    }
    return 0;
}
