// The answer of an upload or a reconcile on arbitrary bytes: never a crash, a refusal only as the
// JSON decoder's own error or a DriverError; an accepted record is valid as it is, keeps its path
// byte for byte, and survives a round trip.
#include <nlohmann/json.hpp>

#include "app/service/ServiceAnswers.h"
#include "core/records/DriverError.h"
#include "fuzz/FuzzInput.h"

using namespace pelloran;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const RemoteFile file = decodeFileAnswer(fuzz::text(data, size));
        const RemoteFile checked = file.validated();
        require(checked == file && checked.path == file.path, "an accepted record is valid");
        const RemoteFile again = decodeFileAnswer(nlohmann::json{{"file", file}}.dump());
        require(again == file && again.path == file.path,
                "an accepted record survives a round trip");
    } catch (const DriverError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
