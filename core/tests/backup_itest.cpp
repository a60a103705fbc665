/*
 * Runs the backup job's steps against the fixture's local server. It packs folders into the
 * pending blob and uploads it as a create or an update. It reads the stored manifest back and
 * compares it with the new one for update safety. It also checks the uploaded copy and records the
 * backup in state. BackupFlowTest writes a work folder and a claude folder and holds the code lock
 * for its whole lifetime, so every pack and upload in a test runs under one lock. Tests drive the
 * server with scripted faults and ETag changes to reach the read and verify errors.
 */
#include "zembra/backup/backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_clock.hpp"
#include "support/upload_fixture.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra {
namespace {

using test::write_file;
using test_server::Fault;
using test_server::Route;
using ::testing::HasSubstr;

class BackupFlowTest : public ::testing::Test, public test::UploadFixture {
protected:
    // Initialized before the constructor body, so the lock is held before any file is written or
    // packed.
    CodeLock lock = acquire_code_lock(id()).value();  // held for the whole job, as the backup job does

    BackupFlowTest() {
        write_file(dir / "work" / "main.c", "int main(void) { return 0; }\n");
        write_file(dir / "work" / "notes.md", "notes");
        write_file(dir / "claude" / "chat.jsonl", "{}\n");
    }

    // with_history adds the claude folder as "history/claude", which the comparison reports as
    // "Claude conversation history".
    std::vector<PackItem> items(bool with_history) {
        std::vector<PackItem> out;
        out.push_back(folder_item(dir / "work", "work", default_scan_options()).value());
        if (with_history) out.push_back(folder_item(dir / "claude", "history/claude", default_scan_options()).value());
        return out;
    }

    // Packs and uploads the items as the backup job does, up to the upload.
    PackedBlob pack(bool with_history) {
        // Packs into the fixture's blob path; the returned PackedBlob carries the blob's size and
        // its manifest.
        auto packed = pack_pending_blob(blob, items(with_history), default_scan_options(), keys());
        EXPECT_TRUE(packed) << packed.error().display();
        return std::move(*packed);
    }

    void upload(ResumeKind kind, const PackedBlob& packed) {
        auto info = upload_blob_resumable(client, keys(), kind, blob, packed.size,
                                          UploadOptions{{}, kind == ResumeKind::Create});
        ASSERT_TRUE(info) << info.error().display();
    }
};

// The second pack changes notes.md and drops the history item, so the comparison finds 0 added, 1
// changed and 1 removed.
TEST_F(BackupFlowTest, UpdateThatDropsItemsIsRefusedUnlessForced) {
    const PackedBlob first = pack(true);
    upload(ResumeKind::Create, first);
    // Records the folders with no exclusions at clock 0; the later call passes nullopt for
    // folders, and "/w" is still there afterwards.
    ASSERT_TRUE(remember_backup_in_state(std::vector<std::string>{"/w"}, std::nullopt, test::FakeClock(0)));

    write_file(dir / "work" / "notes.md", "more notes");
    const PackedBlob second = pack(false);
    auto stored = read_stored_manifest(client, keys());
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(*stored, first.manifest);
    const UpdateComparison comparison = update_safety_warnings(*stored, second.manifest);
    EXPECT_EQ(fmt::format("{} added, {} changed, {} removed", comparison.added, comparison.changed, comparison.removed),
              "0 added, 1 changed, 1 removed");
    EXPECT_EQ(fmt::format("{}", fmt::join(comparison.warnings, "; ")),
              "the new backup lacks item(s) the stored one has: Claude conversation history; the stored backup "
              "includes conversation history: tick it again to keep it");

    // Refused: nothing is sent and the stored backup stays as it was.
    EXPECT_EQ(read_stored_manifest(client, keys()).value(), first.manifest);

    // Forced by the user.
    upload(ResumeKind::Update, second);
    auto verified = verify_upload(client, id(), blob, second.size);
    EXPECT_TRUE(verified) << verified.error().display();
    EXPECT_EQ(read_stored_manifest(client, keys()).value(), second.manifest);
    // A clock of 86400 seconds gives a last_backup one day after the epoch, 1970-01-02.
    ASSERT_TRUE(
        remember_backup_in_state(std::nullopt, std::vector<std::string>{"history:claude"}, test::FakeClock(86400)));
    const State state = load_state().value();
    EXPECT_EQ(state.folders, std::vector<std::string>{"/w"});
    EXPECT_EQ(state.excluded, std::vector<std::string>{"history:claude"});
    EXPECT_EQ(state.last_backup, "1970-01-02T00:00:00Z");
}

// Stores the same bytes, a copy with its last bit flipped, and a copy one byte longer;
// verify_upload must report each difference with its own text.
TEST_F(BackupFlowTest, VerifyUploadCatchesAStoredBackupThatDiffers) {
    const std::string bytes = write_blob(1000);
    std::string other_end = bytes;
    other_end.back() ^= 1;
    struct Case {
        std::string stored;
        std::string error;
    };
    const Case cases[] = {
        {bytes, ""},
        {other_end,
         "VERIFICATION FAILED: the end of the stored backup differs from what was uploaded. Do not rely on this "
         "backup; run the update again"},
        {bytes + "x",
         "VERIFICATION FAILED: the stored backup is 1001 bytes but the upload was 1000 bytes. Do not rely on this "
         "backup; run the update again"},
    };
    for (const auto& c : cases) {
        server.store_backup(id(), verifier_hex(), c.stored);
        auto verified = verify_upload(client, id(), blob, bytes.size());
        EXPECT_EQ(verified ? "" : verified.error().display(), c.error);
    }

    server.clear_requests();
    // A local size of 47 is refused before any request reaches the server.
    auto tiny = verify_upload(client, id(), blob, 47);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().display(), "the local blob is too small to verify");
    EXPECT_TRUE(server.requests().empty());

    // Once the stored backup is deleted, verification passes on the server's 404.
    ASSERT_TRUE(delete_stored_backup(client, keys()));
    auto gone = verify_upload(client, id(), blob, bytes.size());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(),
              "cannot read the stored backup to verify the upload: api error 404: not_found: no such backup");
}

TEST_F(BackupFlowTest, StoredManifestIsReadAgainOnceWhenTheBackupChanges) {
    const PackedBlob packed = pack(true);
    upload(ResumeKind::Create, packed);

    // One ETag change is absorbed: the manifest read starts over once and then succeeds.
    server.change_etag_after_reads(id(), 1);
    auto once = read_stored_manifest(client, keys());
    ASSERT_TRUE(once) << once.error().display();
    EXPECT_EQ(*once, packed.manifest);

    // Every read of both attempts answered with a new ETag: the second one changes too.
    const std::string stored = server.stored_bytes(id()).value();
    const auto total = stored.size();
    // Each attempt reads the last 48 bytes and then the first 32. Each reply carries a new ETag,
    // so both attempts see the backup change and the read gives up after the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        server.script(Route::Read,
                      Fault::reply(206, stored.substr(total - 48),
                                   {{"ETag", fmt::format("\"a{}\"", attempt)},
                                    {"Content-Range", fmt::format("bytes {}-{}/{}", total - 48, total - 1, total)}}));
        server.script(Route::Read, Fault::reply(206, stored.substr(0, 32),
                                                {{"ETag", fmt::format("\"b{}\"", attempt)},
                                                 {"Content-Range", fmt::format("bytes 0-31/{}", total)}}));
    }
    auto twice = read_stored_manifest(client, keys());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "the backup changed twice while it was being read; try again");
}

// Nothing was uploaded, so the server's 404 is wrapped as a manifest read error.
TEST_F(BackupFlowTest, StoredManifestOfAMissingBackup) {
    auto missing = read_stored_manifest(client, keys());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "cannot read the stored manifest: io error: api error 404: not_found: no such backup");
}

}  // namespace
}  // namespace zembra
