#include "core/records/Sha256.h"

#include <gtest/gtest.h>

namespace pelloran {
namespace {

TEST(Sha256, KnownDigestsInLowerCaseHex) {
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(std::string("\0\xff", 2)).size(), 64u);
    EXPECT_TRUE(isDigestText(sha256("anything")));
}

TEST(Sha256, IncrementalEqualsWhole) {
    std::string data(200000, 'q');
    Sha256Hasher hasher;
    for (std::size_t i = 0; i < data.size(); i += 65536)
        hasher.update(std::string_view(data).substr(i, 65536));
    EXPECT_EQ(hasher.hexDigest(), sha256(data));
}

TEST(Sha256, DigestTextIsAsciiLowerHexOnly) {
    const std::string good(64, 'a');
    EXPECT_TRUE(isDigestText(good));
    EXPECT_FALSE(isDigestText(std::string(63, 'a')));
    EXPECT_FALSE(isDigestText(std::string(65, 'a')));
    EXPECT_FALSE(isDigestText(std::string(63, 'a') + "A"));
    EXPECT_FALSE(isDigestText(std::string(63, 'a') + "g"));
    // A full-width digit is a hexadecimal digit to Unicode, never to us.
    EXPECT_FALSE(isDigestText(std::string(61, 'a') + "\xEF\xBC\x91"));
}

}  // namespace
}  // namespace pelloran
