// The cookies.txt reader on arbitrary bytes: never a crash, a refusal only as std::runtime_error
// naming the line; every cookie read comes from one line, so no field holds a tab or a line
// break, and there are never more cookies than lines.
#include <algorithm>
#include <stdexcept>

#include "fuzz/FuzzInput.h"
#include "tools/CookiesFile.h"

using namespace pelloran;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    try {
        const auto cookies = parseCookiesText(input);
        const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
        require(cookies.size() <= lines + 1, "at most one cookie per line");
        for (const auto& cookie : cookies)
            for (const std::string* field :
                 {&cookie.domain, &cookie.path, &cookie.name, &cookie.value})
                require(field->find_first_of("\t\n") == std::string::npos,
                        "a cookie field holds no tab or line break");
    } catch (const std::runtime_error& e) {
        require(std::string_view(e.what()).starts_with("Cookie file line "),
                "a refusal names its line");
    }
    return 0;
}
