#pragma once

#include <string>
#include <string_view>

namespace pelloran {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. Never fails.
std::string sha256(std::string_view data);

// An incremental SHA-256 for content that arrives in pieces (a file read in chunks, a body
// streamed from the network). hexDigest() ends it; the object is not reused afterwards.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view data);
    void update(const void* data, std::size_t size);
    std::string hexDigest();

private:
    void* ctx_;
};

// True for exactly 64 characters of ASCII "0"-"9" and "a"-"f".
bool isDigestText(std::string_view text);

}  // namespace pelloran
