/*
 * Tests the record types RemoteFile, LocalFile, Baseline, UploadJournal and SyncAction. For
 * RemoteFile it covers which checks validated applies and which error wins when several fail. For
 * each type it covers JSON round trips, strict decoding that throws json::exception on a missing
 * field, wrong type or bad number, and optional fields that are omitted when absent. It also
 * checks SyncAction identifiers and kind texts, and that text fields compare by canonical
 * equivalence.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/records/DriverError.h"
#include "core/records/LocalFile.h"
#include "core/records/RemoteFile.h"
#include "core/records/SyncAction.h"
#include "core/records/UploadJournal.h"

namespace pelloran {
namespace {

using nlohmann::json;

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A RemoteFile that passes validation; each case changes one or two of its fields.
RemoteFile goodFile() {
    return RemoteFile(uuid, "docs/a.txt", digest, "active", 12);
}

// Returns the kind thrown by validated, or nullopt when it passes.
std::optional<DriverError::Kind> validationError(const RemoteFile& file) {
    try {
        file.validated();
        return std::nullopt;
    } catch (const DriverError& e) {
        return e.kind();
    }
}

TEST(RemoteFile, ValidatedChecksInOrder) {
    using K = DriverError::Kind;
    struct Case {
        const char* name;
        std::function<void(RemoteFile&)> change;
        std::optional<K> expected;
    };
    // Ids must be 36 characters of hex with hyphens, in either case. Sizes run from 0 to 8388608
    // (8 MiB) inclusive. Digests must be exactly 64 lowercase ASCII hex characters. The state must
    // be exactly active, pending or deleting, and a bad path gives unsafePath.
    const Case cases[] = {
        {"good", [](RemoteFile&) {}, std::nullopt},
        {"upper-case id", [](RemoteFile& f) { f.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; },
         std::nullopt},
        {"id without hyphens", [](RemoteFile& f) { f.id = "0f8fad5bd9cb469fa16570867728950e"; },
         K::invalidResponse},
        {"id of 35", [](RemoteFile& f) { f.id = uuid.substr(1); }, K::invalidResponse},
        {"id with g", [](RemoteFile& f) { f.id = "gf8fad5b-d9cb-469f-a165-70867728950e"; },
         K::invalidResponse},
        {"8 MiB", [](RemoteFile& f) { f.bytes = 8388608; }, std::nullopt},
        {"8 MiB + 1", [](RemoteFile& f) { f.bytes = 8388609; }, K::invalidResponse},
        {"negative", [](RemoteFile& f) { f.bytes = -1; }, K::invalidResponse},
        {"zero", [](RemoteFile& f) { f.bytes = 0; }, std::nullopt},
        {"digest 63", [](RemoteFile& f) { f.sha256 = digest.substr(1); }, K::invalidResponse},
        {"digest 65", [](RemoteFile& f) { f.sha256 = digest + "0"; }, K::invalidResponse},
        {"digest upper", [](RemoteFile& f) { f.sha256[0] = 'A'; }, K::invalidResponse},
        {"digest g", [](RemoteFile& f) { f.sha256[0] = 'g'; }, K::invalidResponse},
        {"digest full-width", [](RemoteFile& f) { f.sha256 = digest.substr(3) + "\xEF\xBC\x91"; },
         K::invalidResponse},
        {"pending", [](RemoteFile& f) { f.state = "pending"; }, std::nullopt},
        {"deleting", [](RemoteFile& f) { f.state = "deleting"; }, std::nullopt},
        {"Active", [](RemoteFile& f) { f.state = "Active"; }, K::invalidResponse},
        {"deleted", [](RemoteFile& f) { f.state = "deleted"; }, K::invalidResponse},
        {"dot-dot path", [](RemoteFile& f) { f.path = "../x"; }, K::unsafePath},
        {"bad id and bad path",
         [](RemoteFile& f) {
             // With both the id and the path bad, the result is invalidResponse, so the id is
             // checked before the path.
             f.id = "x";
             f.path = "../x";
         },
         K::invalidResponse},
        {"bad state and bad path",
         [](RemoteFile& f) {
             // The same holds for a bad state together with an absolute path.
             f.state = "x";
             f.path = "/x";
         },
         K::invalidResponse},
    };
    for (const auto& c : cases) {
        // Each case starts again from a fresh good file.
        RemoteFile f = goodFile();
        c.change(f);
        EXPECT_EQ(validationError(f), c.expected) << c.name;
    }
}

TEST(RemoteFile, ValidatedReturnsPathAsReceived) {
    // validated returns the path as received, without normalizing it.
    RemoteFile f = goodFile();
    f.path = "cafe\xCC\x81.txt";
    EXPECT_EQ(f.validated().path, "cafe\xCC\x81.txt");
}

TEST(RemoteFile, JsonRoundTripAndStrictDecoding) {
    const RemoteFile f = goodFile();
    // The encoding has exactly five keys, with bytes as a number.
    const json j = f;
    EXPECT_EQ(j, json::parse(R"({"id":")" + uuid + R"(","path":"docs/a.txt","sha256":")" + digest +
                             R"(","state":"active","bytes":12})"));
    EXPECT_EQ(j.get<RemoteFile>(), f);

    json extra = j;
    extra["unknown"] = {1, 2};
    // Unknown keys are ignored on decoding.
    EXPECT_EQ(extra.get<RemoteFile>(), f);

    // Each of the five keys is required, and each rejects a value of the wrong type.
    for (const char* key : {"id", "path", "sha256", "state", "bytes"}) {
        json missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<RemoteFile>(), json::exception) << key;
        json wrong = j;
        wrong[key] = json::array();
        EXPECT_THROW(wrong.get<RemoteFile>(), json::exception) << key;
    }
    // bytes must be an integer that fits a signed 64-bit value. A fraction, a string and null are
    // refused, and 2^64-1 and 2^63 throw instead of wrapping.
    const json badNumbers[] = {1.5, "12", nullptr, json::parse("18446744073709551615"),
                               json::parse("9223372036854775808")};
    for (const auto& n : badNumbers) {
        json wrong = j;
        wrong["bytes"] = n;
        EXPECT_THROW(wrong.get<RemoteFile>(), json::exception) << n.dump();
    }
    // A top-level array is refused.
    EXPECT_THROW(json::array().get<RemoteFile>(), json::exception);
}

// Numbers too large for any integer, or written as 1e999, throw json::exception on decoding.
TEST(RemoteFile, HugeNumbersInTextNeverCrash) {
    const std::string texts[] = {
        R"({"id":"x","path":"p","sha256":"d","state":"active","bytes":99999999999999999999999999})",
        R"({"id":"x","path":"p","sha256":"d","state":"active","bytes":-99999999999999999999999999})",
        R"({"id":"x","path":"p","sha256":"d","state":"active","bytes":1e999})",
    };
    for (const auto& t : texts)
        EXPECT_THROW(json::parse(t).get<RemoteFile>(), json::exception) << t;
}

// bytes is required for LocalFile too.
TEST(LocalFile, JsonRoundTrip) {
    const LocalFile f("a/b.txt", digest, 3);
    EXPECT_EQ(json(f).get<LocalFile>(), f);
    EXPECT_THROW(json::parse(R"({"path":"a","sha256":"b"})").get<LocalFile>(), json::exception);
}

// Absent hashes are left out on encoding, and null decodes as absent. A non-string hash throws,
// and the same hash in the local or the remote slot makes different baselines.
TEST(Baseline, AbsentValuesAreNotWritten) {
    EXPECT_EQ(json(Baseline(digest)).dump(), R"({"localHash":")" + digest + R"("})");
    EXPECT_EQ(json(Baseline(std::nullopt, digest)).dump(), R"({"remoteHash":")" + digest + R"("})");
    EXPECT_EQ(json::parse("{}").get<Baseline>(), Baseline());
    EXPECT_EQ(json::parse(R"({"localHash":null})").get<Baseline>(), Baseline());
    EXPECT_EQ(json::parse(R"({"remoteHash":"r"})").get<Baseline>(), Baseline(std::nullopt, "r"));
    EXPECT_THROW(json::parse(R"({"localHash":5})").get<Baseline>(), json::exception);
    EXPECT_FALSE(Baseline(digest) == Baseline(std::nullopt, digest));
}

// remoteId is left out when absent and round-trips when set; bytes is required.
TEST(UploadJournal, RemoteIdOptional) {
    const UploadJournal j(uuid, "a.txt", "a (Mac 0123).txt", digest, 5);
    const json encoded = j;
    EXPECT_FALSE(encoded.contains("remoteId"));
    EXPECT_EQ(encoded.get<UploadJournal>(), j);
    UploadJournal withId = j;
    withId.remoteId = uuid;
    EXPECT_EQ(json(withId).get<UploadJournal>(), withId);
    EXPECT_FALSE(withId == j);
    json noBytes = encoded;
    noBytes.erase("bytes");
    EXPECT_THROW(noBytes.get<UploadJournal>(), json::exception);
}

// The identifier joins the kind text and the two paths with colons, in the order given to the
// constructor.
TEST(SyncAction, IdentifierKindTextsAndEquality) {
    const RemoteFile r = goodFile();
    const SyncAction download(SyncAction::Kind::download, "c (Cloud 0123456789ab).txt", "c.txt",
                              digest, 12, r, true);
    EXPECT_EQ(download.id(), "download:c (Cloud 0123456789ab).txt:c.txt");
    EXPECT_EQ(
        SyncAction(SyncAction::Kind::upload, "a/b.txt", "a/b.txt", digest, 1, std::nullopt, false)
            .id(),
        "upload:a/b.txt:a/b.txt");

    SyncAction other = download;
    // conflict takes part in equality but not in the identifier.
    other.conflict = false;
    EXPECT_FALSE(other == download);
    EXPECT_EQ(other.id(), download.id());
    other = download;
    // Changing the attached remote file's state also breaks equality.
    other.remote->state = "pending";
    EXPECT_FALSE(other == download);
    other = download;
    // Setting localPath to the same first path leaves the action equal.
    other.localPath = "c (Cloud 0123456789ab).txt";
    EXPECT_EQ(other, download);

    EXPECT_EQ(kindText(SyncAction::Kind::upload), "upload");
    EXPECT_EQ(kindText(SyncAction::Kind::download), "download");
    EXPECT_EQ(kindFromText("upload"), SyncAction::Kind::upload);
    EXPECT_EQ(kindFromText("download"), SyncAction::Kind::download);
    // Kind names are matched exactly; a different case or the empty string gives nullopt.
    EXPECT_EQ(kindFromText("Upload"), std::nullopt);
    EXPECT_EQ(kindFromText(""), std::nullopt);
    // The two kinds hash differently, so they can serve as distinct hash keys.
    EXPECT_NE(std::hash<SyncAction::Kind>{}(SyncAction::Kind::upload),
              std::hash<SyncAction::Kind>{}(SyncAction::Kind::download));
}

// Composed and decomposed spellings of a path make equal records.
TEST(Records, TextsCompareByCanonicalEquivalence) {
    EXPECT_EQ(LocalFile("caf\xC3\xA9", digest, 1), LocalFile("cafe\xCC\x81", digest, 1));
    RemoteFile a = goodFile(), b = goodFile();
    a.path = "caf\xC3\xA9";
    b.path = "cafe\xCC\x81";
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace pelloran
