#include "core/records/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <functional>
#include <stdexcept>

namespace pelloran {

namespace {

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFC data is missing");
    return *n;
}

const icu::Normalizer2& nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFD data is missing");
    return *n;
}

// Valid UTF-8 made only of scalars below U+0300 is already in NFC: none of them decomposes and
// none combines with what precedes it (U+0300 is the first combining mark). That covers ASCII
// and the precomposed Latin-1 and Latin Extended letters of most European names, which then
// skip the round trip through ICU's UTF-16.
bool isTriviallyNfc(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) continue;
        // A lead byte 0xC2-0xCB starts a two-byte sequence for U+0080-U+02FF.
        if (c < 0xC2 || c > 0xCB || i + 1 >= text.size()) return false;
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & 0xC0) != 0x80) return false;
    }
    return true;
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string nfc(std::string_view text) {
    if (isTriviallyNfc(text)) return std::string(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& n = nfcNormalizer();
    if (n.isNormalized(s, status) && U_SUCCESS(status)) return toUtf8(s);
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(s, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toUtf8(out);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isTriviallyNfc(a) && isTriviallyNfc(b)) return false;
    return nfc(a) == nfc(b);
}

bool scalarLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar-value order.
    if (isTriviallyNfc(a) && isTriviallyNfc(b)) return a < b;
    return nfc(a) < nfc(b);
}

std::string foldCaseAndDiacritics(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfdNormalizer().normalize(s, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    // Compose again so that equivalent inputs give byte-identical folded texts.
    status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfcNormalizer().normalize(stripped, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toUtf8(composed);
}

bool isValidUtf8(std::string_view text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    if (static_cast<std::size_t>(length) != text.size()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t NfcHash::operator()(std::string_view text) const {
    if (isTriviallyNfc(text)) return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(nfc(text));
}

bool textMapsEqual(const TextMap<std::string>& a, const TextMap<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || !canonicallyEqual(value, it->second)) return false;
    }
    return true;
}

}  // namespace pelloran
