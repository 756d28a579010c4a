#include "core/folder/EntryName.h"

#include <gtest/gtest.h>

namespace pelloran {
namespace {

TEST(EntryName, DecodesUtf8AndReplacesEachInvalidSequence) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "plain.txt"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong "/"
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", r},                      // truncated at the end: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},
        {"\x80\x80", r + r},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(folder::decodeEntryName(bytes), text);
}

}  // namespace
}  // namespace pelloran
