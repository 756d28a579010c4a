// One listing page on arbitrary bytes: never a crash, a refusal only as the JSON decoder's own
// error or a DriverError; an accepted page holds at most 50 records, each unchanged by
// validation, and encoding the page again decodes to the same records.
#include <nlohmann/json.hpp>

#include "app/service/ServiceAnswers.h"
#include "core/records/DriverError.h"
#include "fuzz/FuzzInput.h"

using namespace pelloran;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const ListingPage page = decodeListingPage(fuzz::text(data, size));
        require(page.files.size() <= ListingPage::maxFiles, "a page holds at most 50 records");
        for (const auto& file : page.files)
            require(file.validated() == file, "a listed record is valid as it is");
        nlohmann::json again{{"files", page.files}};
        if (page.next) again["next"] = *page.next;
        const ListingPage decoded = decodeListingPage(again.dump());
        require(decoded.files == page.files && decoded.next == page.next,
                "an accepted page survives a round trip");
    } catch (const DriverError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
