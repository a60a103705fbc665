// delete_backup and get_resume_status through the dispatcher, against the local backup server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "job_host.hpp"
#include "support/server_keys.hpp"
#include "zembra/code/code.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/state/state.hpp"

namespace zembra::shell::test {
namespace {

using test_server::Fault;
using test_server::Route;
using zembra::test::write_file;

// Combines gtest with JobFixture, which supplies the local server, the app state, the home folders
// and call(); every test starts from a freshly generated code.
class DeleteBackupTest : public ::testing::Test, public JobFixture {
protected:
    DeleteBackupTest() {
        // The formatted code is what commands are sent, and the keys derived from it give the
        // backup id that both the server and the pending blob path are keyed by.
        const BackupCode generated = generate_code();
        code = format_code(generated);
        keys = derive_keys(generated).value();
        id = std::string(keys->id.view());
    }

    // Stores a backup under this id with the verifier from the same keys, so the code the tests
    // send matches it.
    void store() { server.store_backup(id, zembra::test::verifier_of(*keys), "stored bytes"); }
    // A file at the pending blob path stands for an unfinished local upload of this backup.
    void leave_pending_blob() { write_file(pending_blob_path(id), "unfinished"); }
    // The flag is put into the JSON as raw text, so "null", "true" and "false" go as JSON
    // literals; the doubled braces are fmt's escaped braces.
    std::string remove(std::string_view also_remove_local = "null") {
        return call("delete_backup", fmt::format(R"({{"code":"{}","also_remove_local":{}}})", code, also_remove_local));
    }

    std::string code;
    std::optional<DerivedKeys> keys;
    std::string id;
};

TEST_F(DeleteBackupTest, EachOutcomeHasItsAnswer) {
    // delete_fault is scripted on the server's delete route, and blob_left is whether the pending
    // blob must still exist afterwards.
    struct Case {
        std::string name;
        bool stored;
        bool pending;
        std::string also_remove_local;
        std::optional<Fault> delete_fault;
        std::string answer;
        bool blob_left;
    };
    // The answer when the lookup found the backup but the delete itself came back 404 or 410.
    const std::string not_found = "Backup not found: it may already be deleted (or the code is wrong).";
    // A null also_remove_local keeps the pending blob like false does, and an unknown code with
    // nothing pending is the only case answered with an error.
    const std::vector<Case> cases = {
        {"found, nothing pending", true, false, "null", std::nullopt,
         R"(ok:{"deleted":true,"message":"Deleted.","local_upload_kept":false})", false},
        {"found, pending kept", true, true, "false", std::nullopt,
         R"(ok:{"deleted":true,"message":"Deleted. An unfinished local upload was kept.","local_upload_kept":true})",
         true},
        {"found, pending removed", true, true, "true", std::nullopt,
         R"(ok:{"deleted":true,"message":"Deleted. The unfinished local upload was removed.","local_upload_kept":false})",
         false},
        {"unknown, pending kept", false, true, "null", std::nullopt,
         R"(ok:{"deleted":false,"message":"No such backup on the server. An unfinished local upload for this code was kept.","local_upload_kept":true})",
         true},
        {"unknown, pending removed", false, true, "true", std::nullopt,
         R"(ok:{"deleted":false,"message":"No such backup on the server; the unfinished local upload for this code was removed.","local_upload_kept":false})",
         false},
        {"unknown, nothing pending", false, false, "true", std::nullopt,
         "err:no such backup (already deleted or wrong code)", false},
        {"vanished, pending kept", true, true, "false", Fault::error(404, "not_found", "gone"),
         fmt::format(R"(ok:{{"deleted":false,"message":"{}","local_upload_kept":true}})", not_found), true},
        {"vanished (code only), pending removed", true, true, "true", Fault::error(410, "not_found", "gone"),
         fmt::format(R"(ok:{{"deleted":false,"message":"{}","local_upload_kept":false}})", not_found), false},
        {"refused", true, false, "false", Fault::error(403, "forbidden", "bad\ttoken"),
         "err:delete failed: api error 403: forbidden: bad\\u{9}token", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server with nothing stored, and no local upload.
        server.stop();
        std::filesystem::remove_all(dir / "server" / "backups");
        server.start();
        std::filesystem::remove_all(app_home / "pending");
        if (c.stored) store();
        if (c.pending) leave_pending_blob();
        if (c.delete_fault) server.script(Route::Delete, *c.delete_fault);
        EXPECT_EQ(remove(c.also_remove_local), c.answer);
        EXPECT_EQ(std::filesystem::exists(pending_blob_path(id)), c.blob_left);
        // Each delete, whether it succeeds or fails, leaves the job slot empty again.
        EXPECT_FALSE(state->current_job.get());
    }
}

TEST_F(DeleteBackupTest, ALookupFailureShowsTheServerTextEscapedAndABusySlotRefuses) {
    server.script(Route::Meta, Fault::error(500, "boom", "bad\x07news"), 3);
    EXPECT_EQ(remove(), "err:cannot look up the backup: api error 500: boom: bad\\u{7}news");
    // Sixteen characters but one not allowed, so the code check rejects it before any request.
    EXPECT_EQ(call("delete_backup", R"({"code":"0000-0000-0000-000!"})"),
              "err:that is not a valid code: the code contains a character that is not allowed");

    store();
    // With a backup job holding the slot, delete is refused, and the stored bytes check afterwards
    // shows the refused delete never reached the server.
    auto job = begin_job(*state, "backup", std::nullopt).value();
    EXPECT_EQ(remove(), "err:another job is already running (backup). Wait for it to finish or cancel it first.");
    finish_job(*state, job);
    EXPECT_TRUE(server.stored_bytes(id).has_value());
}

TEST_F(DeleteBackupTest, ResumeStatusListsEveryRecord) {
    // Writes two resume records into the saved state; returning true keeps the change.
    ASSERT_TRUE(modify_state([&](State& s) {
        ResumeRecord one;
        one.backup_id = id;
        one.kind = ResumeKind::Update;
        // One byte over a part: 8388608 + 1 = 8388609 bytes need 2 parts, while the second record
        // at exactly part_size_bytes needs 1.
        one.size = part_size_bytes + 1;
        one.blob_path = pending_blob_path(id);
        one.parts = {PartRef{1, "e1"}};
        one.started = "2026-01-02T03:04:05Z";
        ResumeRecord two = one;
        two.kind = ResumeKind::Create;
        two.size = part_size_bytes;
        two.parts = {};
        two.blob_path = dir / "gone.blob";
        s.resume = {one, two};
        return true;
    }));
    // Only the first record's blob exists; the second points at a path that was never written, so
    // its blob_present is false.
    leave_pending_blob();
    EXPECT_EQ(
        call("get_resume_status"),
        R"(ok:{"interrupted":true,"uploads":[)"
        R"({"kind":"update","parts_done":1,"total_parts":2,"size_bytes":8388609,"started":"2026-01-02T03:04:05Z","blob_present":true},)"
        R"({"kind":"create","parts_done":0,"total_parts":1,"size_bytes":8388608,"started":"2026-01-02T03:04:05Z","blob_present":false}]})");
}

}  // namespace
}  // namespace zembra::shell::test
