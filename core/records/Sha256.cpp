/*
 * SHA-256 through OpenSSL's EVP digest interface. Sha256Hasher owns one EVP context from
 * construction to destruction, set up for SHA-256 by the constructor; update feeds bytes and
 * hexDigest finishes the digest and formats it. sha256() runs one hasher over a whole buffer. The
 * context is held as void* so the header needs no OpenSSL include.
 */
#include "core/records/Sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace pelloran {

namespace {

EVP_MD_CTX* asCtx(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

}  // namespace

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    // The destructor does not run when a constructor throws, so the context is freed here before
    // throwing.
    if (EVP_DigestInit_ex(asCtx(ctx_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(asCtx(ctx_));
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256Hasher::~Sha256Hasher() {
    EVP_MD_CTX_free(asCtx(ctx_));
}

void Sha256Hasher::update(std::string_view data) {
    update(data.data(), data.size());
}

void Sha256Hasher::update(const void* data, std::size_t size) {
    // A zero-length piece never reaches OpenSSL.
    if (size > 0 && EVP_DigestUpdate(asCtx(ctx_), data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256Hasher::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This finishes the context; any update or hexDigest after it is outside the class's contract.
    if (EVP_DigestFinal_ex(asCtx(ctx_), digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    static constexpr char hex[] = "0123456789abcdef";
    // length is 32 for SHA-256, giving 64 digits; each byte becomes its high nibble then its low
    // one, so 0xA7 becomes "a7".
    std::string out(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return out;
}

std::string sha256(std::string_view data) {
    Sha256Hasher hasher;
    hasher.update(data);
    return hasher.hexDigest();
}

bool isDigestText(std::string_view text) {
    // Upper-case digits such as "A" are refused, as is any length but 64.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace pelloran
