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

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string nfc(std::string_view text) {
    // ASCII is already in NFC; this is the common case for paths and digests.
    if (isAscii(text)) return std::string(text);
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
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

bool scalarLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar-value order.
    if (isAscii(a) && isAscii(b)) return a < b;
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
    if (isAscii(text)) return std::hash<std::string_view>{}(text);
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
