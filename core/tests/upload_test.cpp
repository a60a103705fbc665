/*
 * Checks what upload_blob_resumable does locally before any request: argument and blob checks, and
 * whether a stored resume record still fits the blob and the call. Each case saves a State with
 * records, calls the upload with a FakeClock fixed at `now`, then looks at the error kind and the
 * records left in the state file. The client points at a closed port, so reaching the server shows
 * up as an http error. A record that does not fit is removed while a record of another backup
 * stays, and the error display texts are checked last.
 */
#include "zembra/upload/upload.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include "support/fake_clock.hpp"
#include "support/file_times.hpp"
#include "support/temp_dir.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

using test::EnvVar;
using test::FakeClock;
using test::TempDir;
using test::write_file;

// 8 × 1024 × 1024 bytes, the record's part size; the blob of part + 100 bytes therefore has two
// parts.
constexpr std::uint64_t part = 8388608;
// The fixed time of every FakeClock here and the base of each record's start time.
constexpr std::int64_t now = 1'800'000'000;

// No server is needed here: every case ends before a request would be sent (the client points at a closed port,
// so a request that is sent by mistake fails the case with an http error).
class UploadChecksTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared before `blob`, so the variable is already set when the constructor computes the
    // pending blob path.
    EnvVar home{"ZEMBRA_HOME", (dir / "home").string()};
    ApiClient client = ApiClient::create("http://127.0.0.1:9").value();
    DerivedKeys keys;
    std::filesystem::path blob;
    std::string bytes;

    UploadChecksTest() {
        // A no-op sleeper, so any client retry does not wait.
        client.set_sleeper([](std::chrono::milliseconds) {});
        // 32 'a' bytes fill the key id; the blob is written at the pending path for that id.
        const std::string id(32, 'a');
        std::copy(id.begin(), id.end(), keys.id.data());
        blob = pending_blob_path(id);
        bytes.assign(part + 100, 'x');
        // One 'y' at offset `part` makes the second part's bytes differ from the first part's
        // all-'x' bytes.
        bytes[part] = 'y';
        write_file(blob, bytes);
    }

    std::expected<CompleteInfo, UploadError> upload(ResumeKind kind, std::uint64_t size) {
        // No progress callback, restart off, clock fixed at `now`.
        return upload_blob_resumable(client, keys, kind, blob, size, UploadOptions{{}, false}, FakeClock(now));
    }

    // SHA-256 through libsodium in lower-case hex, the form of the record's part hashes.
    static std::string sha256_hex(std::string_view data) {
        std::uint8_t digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        return hex_lower(digest);
    }

    // A record that fits the blob: an update session with its first part accepted.
    ResumeRecord fitting_record() const {
        ResumeRecord rec;
        rec.backup_id = std::string(keys.id.view());
        rec.kind = ResumeKind::Update;
        rec.session = {"up1", 2, part, 10000};
        rec.size = bytes.size();
        rec.blob_path = blob;
        rec.blob_mtime = *platform::modified_unix_seconds(blob);
        rec.parts = {{1, "etag1"}};
        // The hash of the first `part` bytes, matching the one accepted part.
        rec.part_sha256 = {sha256_hex(std::string_view(bytes).substr(0, part))};
        // Started 100 s before `now`, well within the six-day limit.
        rec.started = format_utc_seconds(now - 100);
        return rec;
    }
};

TEST_F(UploadChecksTest, RefusesBadArgumentsBeforeLookingFurther) {
    auto zero = upload(ResumeKind::Create, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().display(), "protocol error: size must be positive");

    // A declared size one byte short of the file is refused as a length mismatch.
    auto longer = upload(ResumeKind::Create, bytes.size() - 1);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().display(), "blob problem: blob length differs from the declared size");

    std::filesystem::remove(blob);
    auto missing = upload(ResumeKind::Create, bytes.size());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "blob problem: blob file is missing");
}

TEST_F(UploadChecksTest, UnusableRecordIsDroppedAndEndsAnUpdate) {
    struct Case {
        const char* what;
        std::function<void(ResumeRecord&)> spoil;
    };
    const Case cases[] = {
        {"parts 1 then 3",
         [](ResumeRecord& r) {
             r.parts = {{1, "e"}, {3, "e"}};
             // The hash count is kept equal to the part count, so only the numbering is wrong.
             r.part_sha256.push_back(r.part_sha256[0]);
         }},
        {"an empty etag", [](ResumeRecord& r) { r.parts[0].etag.clear(); }},
        {"parts without hashes", [](ResumeRecord& r) { r.part_sha256.clear(); }},
        {"a hash that differs", [](ResumeRecord& r) { r.part_sha256[0][0] = r.part_sha256[0][0] == 'a' ? 'b' : 'a'; }},
        {"generation 0", [](ResumeRecord& r) { r.session.gen = 0; }},
        {"an empty upload id", [](ResumeRecord& r) { r.session.upload_id.clear(); }},
        {"blob time one second off", [](ResumeRecord& r) { r.blob_mtime += 1; }},
        {"another size", [](ResumeRecord& r) { r.size += 1; }},
        {"another blob", [](ResumeRecord& r) { r.blob_path += ".old"; }},
        {"another kind", [](ResumeRecord& r) { r.kind = ResumeKind::Create; }},
        {"another part size", [](ResumeRecord& r) { r.session.part_size = 4194304; }},
        {"too few parts allowed", [](ResumeRecord& r) { r.session.max_parts = 1; }},
        {"more parts than the blob has",
         [](ResumeRecord& r) {
             // Three parts, while the blob of part + 100 bytes has only two.
             r.parts = {{1, "e"}, {2, "e"}, {3, "e"}};
             r.part_sha256.assign(3, r.part_sha256[0]);
         }},
        {"started 518401 s ago", [](ResumeRecord& r) { r.started = format_utc_seconds(now - 518401); }},
        {"an unreadable start", [](ResumeRecord& r) { r.started = "yesterday"; }},
    };
    for (const auto& c : cases) {
        ResumeRecord rec = fitting_record();
        c.spoil(rec);
        State state;
        state.resume = {rec, rec};
        // A second record under another backup id shows that only this backup's record is removed.
        state.resume[1].backup_id = "other";
        ASSERT_TRUE(save_state(state));

        auto result = upload(ResumeKind::Update, bytes.size());
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind, UploadError::Kind::NotResumable) << c.what << ": " << result.error().display();
        auto after = load_state();
        ASSERT_EQ(after->resume.size(), 1u) << c.what;
        EXPECT_EQ(after->resume[0].backup_id, "other");
    }
}

// A blob whose length changed under its record (its time kept) is no longer what the record's parts describe: the
// record is dropped, so that it cannot fail every later call. An update then ends as no longer resumable; a new
// backup, free to start over, is refused for its blob alone.
TEST_F(UploadChecksTest, BlobThatChangedLengthDropsItsRecord) {
    for (const ResumeKind kind : {ResumeKind::Update, ResumeKind::Create}) {
        write_file(blob, bytes);
        ResumeRecord rec = fitting_record();
        rec.kind = kind;
        // The blob grows by six bytes while its time is set back to the record's, so only the
        // length differs.
        write_file(blob, bytes + "longer");
        test::set_modified_unix_seconds(blob, rec.blob_mtime);
        State state;
        state.resume = {rec};
        ASSERT_TRUE(save_state(state));

        const bool restart = kind == ResumeKind::Create;
        // The declared size is the record's, the old length.
        auto result =
            upload_blob_resumable(client, keys, kind, blob, rec.size, UploadOptions{{}, restart}, FakeClock(now));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), restart ? "blob problem: blob length differs from the declared size"
                                                    : "the interrupted upload can no longer be resumed");
        EXPECT_TRUE(load_state()->resume.empty()) << restart;
    }
}

TEST_F(UploadChecksTest, FittingRecordGoesOnToTheServer) {
    // The record of the table above, unspoilt, passes every test: the call then needs the server for part 2.
    State state;
    state.resume = {fitting_record()};
    // Exactly six days old is still accepted.
    state.resume[0].started = format_utc_seconds(now - 518400);
    ASSERT_TRUE(save_state(state));
    auto result = upload(ResumeKind::Update, bytes.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::Client);
    EXPECT_EQ(result.error().client.kind, ClientError::Kind::Http);
    EXPECT_EQ(load_state()->resume.size(), 1u);  // a failed resumed part keeps the record
}

TEST(UploadErrorDisplay, Texts) {
    UploadError e;
    e.kind = UploadError::Kind::State;
    e.state = CoreError::message("state file x is not valid: y");
    // Each error kind prefixes its own text to the message.
    EXPECT_EQ(e.display(), "state error: state file x is not valid: y");
    e.kind = UploadError::Kind::Io;
    e.io = IoError::other("disk gone");
    EXPECT_EQ(e.display(), "io error: disk gone");
}

}  // namespace
}  // namespace zembra
