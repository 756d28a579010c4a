#include "core/records/Unicode.h"

#include <gtest/gtest.h>

namespace pelloran {
namespace {

const std::string composed = "caf\xC3\xA9";     // café with U+00E9
const std::string decomposed = "cafe\xCC\x81";  // café with e + U+0301

TEST(Unicode, CanonicalEquivalenceAndNfcKeys) {
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    EXPECT_FALSE(canonicallyEqual(composed, "cafe"));
    TextMap<int> map;
    map[composed] = 1;
    EXPECT_EQ(map.count(decomposed), 1u);
    map[decomposed] = 2;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(composed), 2);
    TextSet set{decomposed};
    EXPECT_TRUE(set.contains(composed));
}

TEST(Unicode, NfcAtTheEdgesOfTheLatinFastPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},   // precomposed stays
        {"cafe\xCC\x81", "caf\xC3\xA9"},  // e + U+0301 composes
        {"\xCB\xBF"
         "a",
         "\xCB\xBF"
         "a"},                                     // U+02FF, the last scalar before the marks
        {"a\xCC\x80", "\xC3\xA0"},                 // a + U+0300 composes to U+00E0
        {"\xC3\xA9\xCC\x81", "\xC3\xA9\xCC\x81"},  // e-acute + acute: nothing to compose
        {"\xE1\xB8\x8A\xCC\xA3", "\xE1\xB8\x8C\xCC\x87"},  // D-dot-above + dot-below reorders
        {"a\xC3", "a\xEF\xBF\xBD"},                        // a truncated sequence becomes U+FFFD
        {"\xC1\x81", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong form is not a letter
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(nfc(in), out) << in;
        EXPECT_EQ(NfcHash{}(in), NfcHash{}(out)) << in;
        EXPECT_TRUE(canonicallyEqual(in, out)) << in;
    }
}

TEST(Unicode, ScalarOrderOfNfcTexts) {
    EXPECT_TRUE(scalarLess("B.txt", "a.txt"));
    EXPECT_TRUE(scalarLess("a.txt", "a/b.txt"));
    EXPECT_TRUE(scalarLess("a/b.txt", "a0.txt"));
    EXPECT_TRUE(scalarLess("a", "ab"));
    // U+FF21 sorts after U+00E9 by scalar value, although its UTF-16 form would too.
    EXPECT_TRUE(scalarLess(composed, "caf\xEF\xBC\xA1"));
    EXPECT_FALSE(scalarLess(composed, decomposed));
    EXPECT_FALSE(scalarLess(decomposed, composed));
    // U+1F600 (a surrogate pair in UTF-16) sorts after U+FFFD by scalar value.
    EXPECT_TRUE(scalarLess("\xEF\xBF\xBD", "\xF0\x9F\x98\x80"));
}

TEST(Unicode, FoldingIgnoresCaseAndAccents) {
    EXPECT_EQ(foldCaseAndDiacritics("Notes.txt"), foldCaseAndDiacritics("notes.TXT"));
    EXPECT_EQ(foldCaseAndDiacritics(composed + ".txt"), foldCaseAndDiacritics("cafe.txt"));
    EXPECT_EQ(foldCaseAndDiacritics(decomposed), foldCaseAndDiacritics("CAFE"));
    EXPECT_NE(foldCaseAndDiacritics("a.txt"), foldCaseAndDiacritics("b.txt"));
}

}  // namespace
}  // namespace pelloran
