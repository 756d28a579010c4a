#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pelloran {

// Texts are UTF-8 std::strings. Two texts are the same text when they are canonically
// equivalent, so every comparison, key and set member goes through their NFC forms.

// The NFC form of a UTF-8 text. Invalid UTF-8 sequences become U+FFFD first.
std::string nfc(std::string_view text);

// True when the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Path order: NFC texts compared scalar value by scalar value (UTF-8 byte order).
bool scalarLess(std::string_view a, std::string_view b);

// The folded form used to find paths a case- and accent-insensitive file system would
// treat as one: case folding, then canonical decomposition with nonspacing marks removed.
std::string foldCaseAndDiacritics(std::string_view text);

// True when the text is valid UTF-8.
bool isValidUtf8(std::string_view text);

// Hash and equality over NFC forms, for maps and sets keyed by text.
struct NfcHash {
    std::size_t operator()(std::string_view text) const;
};
struct NfcEqual {
    bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, NfcHash, NfcEqual>;
using TextSet = std::unordered_set<std::string, NfcHash, NfcEqual>;

// Map equality with canonical equivalence on keys and on text values.
bool textMapsEqual(const TextMap<std::string>& a, const TextMap<std::string>& b);

}  // namespace pelloran
