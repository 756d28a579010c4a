/*
 * Tests encodeManifest and decodeManifest, the JSON form of a Manifest. A Manifest holds an
 * account id and folder identity, per-path baselines, handled remote ids, local copies and an
 * optional upload journal. The tests check the exact encoding of a fresh manifest, round trips of
 * every field, and that keys compare in NFC. They also cover decoding rules, where bad JSON or
 * wrong types throw json::exception. Last comes the maxEncodedBytes limit: encoding over it throws
 * quota, and decoding over it throws invalidResponse.
 */
#include "core/records/Manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"

namespace pelloran {
namespace {

using nlohmann::json;

// A digest-shaped value of 64 lowercase hex characters.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Manifest, FreshManifestEncoding) {
    // A fresh manifest encodes version 1 and three empty maps.
    const json j = json::parse(encodeManifest(Manifest("acct", "1:2")));
    EXPECT_EQ(j,
              json::parse(R"({"version":1,"accountId":"acct","folderIdentity":"1:2","baselines":{},
                                 "handledRemote":{},"localCopies":{}})"));
    // An absent journal is omitted entirely rather than written as null.
    EXPECT_FALSE(j.contains("journal"));
}

TEST(Manifest, RoundTripsEveryField) {
    Manifest m("acct", "1:2");
    // Baselines may hold both hashes or only the remote one.
    m.baselines["a.txt"] = Baseline(digest, digest);
    m.baselines["only-remote.txt"] = Baseline(std::nullopt, digest);
    m.handledRemote["0f8fad5b-d9cb-469f-a165-70867728950e"] = digest;
    m.localCopies["a (Cloud 012345678901).txt"] = digest;
    m.journal = UploadJournal("0f8fad5b-d9cb-469f-a165-70867728950e", "a.txt", "a.txt", digest, 3);
    const std::string text = encodeManifest(m);
    // The encoding is a single line with no newline.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decodeManifest(text), m);

    // Equality covers the local copies and the journal's remoteId, so changing either breaks it.
    Manifest other = decodeManifest(text);
    other.localCopies.clear();
    EXPECT_FALSE(other == m);
    other = decodeManifest(text);
    other.journal->remoteId = "x";
    EXPECT_FALSE(other == m);
}

// A composed and a decomposed spelling of the same name count as one key.
TEST(Manifest, KeysCompareInNfc) {
    Manifest a("acct", "1:2"), b("acct", "1:2");
    a.baselines["caf\xC3\xA9.txt"] = Baseline(digest);
    b.baselines["cafe\xCC\x81.txt"] = Baseline(digest);
    EXPECT_EQ(a, b);
    // Looking up the decomposed spelling finds the composed key stored in a.
    EXPECT_EQ(a.baselines.count("cafe\xCC\x81.txt"), 1u);
}

TEST(Manifest, DecodingRules) {
    const std::string base =
        R"("version":1,"accountId":"a","folderIdentity":"1:2","baselines":{},"localCopies":{})";
    // handledRemote is required; leaving it out throws.
    EXPECT_THROW(decodeManifest("{" + base + "}"), json::exception);  // no handledRemote
    EXPECT_NO_THROW(decodeManifest("{" + base + R"(,"handledRemote":{}})"));
    const std::string full = base + R"(,"handledRemote":{})";
    // A null journal decodes the same as an absent one.
    EXPECT_FALSE(decodeManifest("{" + full + R"(,"journal":null})").journal);
    const Manifest withJournal = decodeManifest(
        "{" + full +
        R"(,"journal":{"requestId":"r","localPath":"l","remotePath":"p","sha256":"d","bytes":1}})");
    // A journal without remoteId decodes with remoteId empty.
    ASSERT_TRUE(withJournal.journal);
    EXPECT_FALSE(withJournal.journal->remoteId);
    // Version 2 decodes and is kept as given.
    EXPECT_EQ(decodeManifest(R"({"version":2,"accountId":"a","folderIdentity":"1:2","baselines":{},
                                 "handledRemote":{},"localCopies":{}})")
                  .version,
              2);
    // Unknown keys are ignored.
    EXPECT_EQ(decodeManifest("{" + full + R"(,"extra":[1,2,3]})").accountId, "a");
    const Manifest onlyRemote =
        decodeManifest(R"({"version":1,"accountId":"a","folderIdentity":"1:2",
        "baselines":{"x":{"remoteHash":"r"}},"handledRemote":{},"localCopies":{}})");
    // A baseline with only remoteHash decodes with its local hash absent.
    EXPECT_EQ(onlyRemote.baselines.at("x"), Baseline(std::nullopt, "r"));

    // Each text is either not a JSON object, has a version that is not an integer or is too large,
    // or has a map or journal holding the wrong type.
    const std::string bad[] = {
        "",
        "[]",
        "{",
        "null",
        R"({"version":"1","accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{}})",
        R"({"version":1.5,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":[],"handledRemote":{},"localCopies":{}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":{"x":1},"handledRemote":{},"localCopies":{}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{"i":5},"localCopies":{}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{"p":null}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{},"journal":{}})",
        R"({"version":1,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{},"journal":7})",
        R"({"version":99999999999999999999999,"accountId":"a","folderIdentity":"1:2","baselines":{},"handledRemote":{},"localCopies":{}})",
    };
    // All of these throw json::exception, not DriverError.
    for (const auto& text : bad) EXPECT_THROW(decodeManifest(text), json::exception) << text;
}

// The limit is exact: a manifest of maxEncodedBytes passes both ways, and one byte more fails both
// ways.
TEST(Manifest, SizeLimitOnBothSides) {
    Manifest m("acct", "1:2");
    m.localCopies["big"] = "";
    // The encoding with an empty value is measured first. Filling the value with the difference
    // reaches the limit exactly, since each 'x' encodes as one byte.
    const std::size_t empty = encodeManifest(m).size();
    m.localCopies["big"] = std::string(Manifest::maxEncodedBytes - empty, 'x');
    const std::string atLimit = encodeManifest(m);
    EXPECT_EQ(atLimit.size(), Manifest::maxEncodedBytes);
    EXPECT_EQ(decodeManifest(atLimit), m);

    // One more character makes encoding throw quota.
    m.localCopies["big"] += "x";
    try {
        encodeManifest(m);
        FAIL() << "an oversized manifest was encoded";
    } catch (const DriverError& e) {
        EXPECT_EQ(e, DriverError::quota());
    }
    try {
        // A trailing space is valid JSON whitespace, so only the size makes this one-byte-longer
        // text fail, with invalidResponse.
        decodeManifest(atLimit + " ");
        FAIL() << "an oversized manifest was decoded";
    } catch (const DriverError& e) {
        EXPECT_EQ(e, DriverError::invalidResponse());
    }
}

}  // namespace
}  // namespace pelloran
