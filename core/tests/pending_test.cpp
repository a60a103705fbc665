/*
 * Tests for the per-backup-id code lock and for housekeeping of the pending folder. Each test runs
 * in a fresh temporary folder, with ZEMBRA_HOME and TMPDIR pointed inside it and a fake clock
 * fixed at now. A lock is pending/<id>.lock holding one line "pid <pid> time <time>\n". Acquiring
 * respects an existing lock younger than two hours, whatever it names, while refresh and release
 * change the file only while it names this process. Housekeeping removes expired files, records
 * and folders at exact age boundaries, with ages taken from modification times set relative to
 * now, and leaves symbolic links in place.
 */
#include "zembra/pending/pending.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_clock.hpp"
#include "support/fifo.hpp"
#include "support/file_times.hpp"
#include "support/temp_dir.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::FakeClock;
using test::read_file;
using test::set_modified_unix_seconds;
using test::TempDir;
using test::write_file;

// Fixed fake time; every age in these tests is a number of seconds back from it.
constexpr std::int64_t now = 1'800'000'000;
// Two distinct 32-character backup ids used to name lock and blob files.
const std::string id_a(32, 'a');
const std::string id_b(32, 'b');

// Renders a second count as the text now_utc_string writes, so expected lock lines and record
// times match what the code under test produces.
std::string time_text(std::int64_t seconds) { return now_utc_string(FakeClock(seconds)); }

std::string our_line(std::int64_t seconds) {
    // The exact lock line this process writes at that time; comparisons rely on the trailing
    // newline too.
    return fmt::format("pid {} time {}\n", platform::current_process_id(), time_text(seconds));
}

class PendingTest : public ::testing::Test {
protected:
    TempDir dir;
    EnvVar home{"ZEMBRA_HOME", (dir / "home").string()};
    EnvVar tmp{"TMPDIR", (dir / "tmp").string()};
    FakeClock clock{now};
    fs::path pending = dir / "home" / "pending";

    // Only tmp is created here; the pending folder is not made up front.
    PendingTest() { fs::create_directories(dir / "tmp"); }

    // A file under the pending folder whose last change lies age seconds before now.
    fs::path aged(const fs::path& path, std::int64_t age, std::string_view content = "x") {
        write_file(path, content);
        // A negative age puts the modification time in the future.
        set_modified_unix_seconds(path, now - age);
        return path;
    }
};

TEST_F(PendingTest, AcquireWritesOneLineNamingThisProcess) {
    // Acquiring into a home where no pending folder exists yet must still succeed and write our
    // line.
    auto lock = acquire_code_lock(id_a, clock);
    ASSERT_TRUE(lock) << lock.error().display();
    EXPECT_EQ(lock->path(), pending / (id_a + ".lock"));
    EXPECT_EQ(read_file(lock->path()), our_line(now));
}

// Only the lock's age counts, whoever it names: a process id cannot tell whether a run in another PID
// namespace sharing this home is still at work.
TEST_F(PendingTest, AnExistingLockIsRespectedUntilItIsTwoHoursOld) {
    const std::string other = "pid 999999999 time x\n";  // names no process that runs here
    struct Case {
        std::string text;
        std::int64_t age;
        bool acquired;
    };
    // Boundaries traced: a lock 7199 seconds old is respected and one 7200 seconds old is taken
    // over. A modification time one second in the future is also taken over. Unreadable text is
    // respected like any other, and even a line naming this very process, written 10 seconds ago,
    // blocks a new acquire.
    const Case cases[] = {
        {other, 0, false}, {other, 7199, false},     {other, 7200, true},
        {other, -1, true}, {"garbage", 7199, false}, {our_line(now - 10), 10, false},
    };
    for (const auto& c : cases) {
        // Every row rewrites the same lock path. A refused row deletes it, and a taken lock is
        // released when it leaves scope, so each row starts clean.
        const auto path = aged(pending / (id_a + ".lock"), c.age, c.text);
        auto lock = acquire_code_lock(id_a, clock);
        EXPECT_EQ(lock.has_value(), c.acquired) << c.text << c.age;
        if (lock) {
            // A taken-over lock now holds our own line stamped with the current fake time.
            EXPECT_EQ(read_file(path), our_line(now));
        } else {
            EXPECT_EQ(lock.error().display(),
                      "another zembra run appears to be using this code. If no other run is active, wait two hours "
                      "or delete the lock file in the pending folder and try again.");
            EXPECT_EQ(read_file(path), c.text);
            fs::remove(path);
        }
    }
}

TEST_F(PendingTest, StaleLockThatCannotBeRemovedGivesUpAfterTwoAttempts) {
    // A non-empty folder in the lock's place: it exists, is old, and resists removal.
    const auto path = pending / (id_a + ".lock");
    // Writing a file inside makes the lock path a folder, which a plain file removal cannot take
    // away.
    write_file(path / "inside", "x");
    set_modified_unix_seconds(path, now - 9000);
    auto lock = acquire_code_lock(id_a, clock);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().display(), "another zembra run appears to be using this code");
}

TEST_F(PendingTest, LockIsOursOnlyForThisProcessExactly) {
    const auto pid = platform::current_process_id();
    struct Case {
        std::string text;
        bool ours;
    };
    // Ours needs the prefix "pid ", this process id and a following space. A longer number, a line
    // cut right after the id, a \xff byte, empty text, an upper-case PID and (below) a missing
    // file all count as not ours.
    const Case cases[] = {
        {fmt::format("pid {} time 2025-01-01T00:00:00Z\n", pid), true},
        {fmt::format("pid {} ", pid), true},
        {fmt::format("pid {}1 time x\n", pid), false},
        {fmt::format("pid {}", pid), false},
        {fmt::format("pid {} \xff\n", pid), false},
        {"", false},
        {fmt::format("PID {} time x\n", pid), false},
    };
    const auto path = dir / "x.lock";
    for (const auto& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(lock_is_ours(path), c.ours) << c.text;
    }
    EXPECT_FALSE(lock_is_ours(dir / "missing.lock"));
}

TEST_F(PendingTest, LockIsNeverReadThroughALinkOrFromAFifo) {
    const auto path = dir / "x.lock";
    write_file(dir / "ours", our_line(now));
    // A link whose target holds our exact line must still not count as ours.
    fs::create_symlink(dir / "ours", path);
    EXPECT_FALSE(lock_is_ours(path));

    fs::remove(path);
    test::make_fifo(path);
    bool ours = true;
    // Opening a FIFO that has no writer would normally block; the helper checks that the call
    // comes back.
    EXPECT_TRUE(test::returns_without_blocking_on(path, [&] { ours = lock_is_ours(path); }));
    EXPECT_FALSE(ours);
}

TEST_F(PendingTest, RefreshRenewsOnlyOurOwnLock) {
    auto lock = acquire_code_lock(id_a, clock);
    ASSERT_TRUE(lock);
    // Backdating by 5000 seconds shows refresh does not look at the lock's age before rewriting
    // it.
    set_modified_unix_seconds(lock->path(), now - 5000);
    clock.set_unix_seconds(now + 60);
    EXPECT_TRUE(refresh_code_lock(*lock, clock));
    EXPECT_EQ(read_file(lock->path()), our_line(now + 60));
    // Refresh rewrites the line with the new time and leaves no .lock.tmp file behind.
    EXPECT_FALSE(fs::exists(pending / (id_a + ".lock.tmp")));

    write_file(lock->path(), "pid 1 time x\n");  // another run took it over
    EXPECT_FALSE(refresh_code_lock(*lock, clock));
    EXPECT_EQ(read_file(lock->path()), "pid 1 time x\n");
}

TEST_F(PendingTest, ReleaseRemovesOnlyOurOwnLockAndDropReleases) {
    {
        // The lock handle going out of scope at the closing brace releases the file.
        auto lock = acquire_code_lock(id_a, clock);
        ASSERT_TRUE(lock);
    }
    EXPECT_FALSE(fs::exists(pending / (id_a + ".lock")));

    auto lock = acquire_code_lock(id_a, clock);
    ASSERT_TRUE(lock);
    write_file(lock->path(), "pid 1 time x\n");
    // With a foreign line in the file, release still reports success but leaves the file where it
    // is.
    EXPECT_TRUE(release_code_lock(*lock));
    EXPECT_TRUE(fs::exists(lock->path()));
}

ResumeRecord record_for(std::string id, fs::path blob, std::string started) {
    // Session and size are fixed; only id, blob path and start text vary, which are the fields
    // these tests change.
    ResumeRecord rec;
    rec.backup_id = std::move(id);
    rec.session = {"u", 1, 8388608, 100};
    rec.size = 1;
    rec.blob_path = std::move(blob);
    rec.started = std::move(started);
    return rec;
}

std::vector<std::string> resume_ids() {
    // Ids come back in saved order, so tests check both which records survive and their order.
    std::vector<std::string> ids;
    const auto state = load_state();
    for (const auto& rec : state.value().resume) ids.push_back(rec.backup_id);
    return ids;
}

TEST_F(PendingTest, HousekeepingKeepsAndRemovesAtTheExactBoundaries) {
    // Temporary files of earlier runs.
    aged(dir / "tmp" / "zembra-hour.tmp", 3600);
    aged(dir / "tmp" / "zembra-older.tmp", 3601);
    aged(dir / "tmp" / "other-older.tmp", 9999);
    fs::create_directories(dir / "tmp" / "zembra-folder.tmp");
    set_modified_unix_seconds(dir / "tmp" / "zembra-folder.tmp", now - 9999);
    const auto outside = aged(dir / "target", 9999);
    fs::create_symlink(outside, dir / "tmp" / "zembra-link.tmp");
    // Temporary state files of saves that never got to their rename.
    const auto state_day = aged(dir / "home" / "state.json.41.1.tmp", 86400);
    const auto state_older = aged(dir / "home" / "state.json.42.7.tmp", 86401);
    const auto state_other = aged(dir / "home" / "state.json.old.tmp", 999999);
    fs::create_symlink(outside, dir / "home" / "state.json.43.1.tmp");

    // Resume records at the seven-day boundary.
    const auto week = aged(pending / (id_a + ".blob"), 999999);
    const auto older = aged(pending / (id_b + ".blob"), 999999);
    const std::string id_c(32, 'c');
    State state;
    state.resume = {
        record_for(id_a, week, time_text(now - 604800)),
        record_for(id_b, older, time_text(now - 604801)),
        record_for(id_c, pending / (id_c + ".blob"), time_text(now)),  // its blob is gone
        record_for("unparsable", week, "yesterday"),
    };
    ASSERT_TRUE(save_state(state));

    // Blobs without a record, and locks.
    const std::string id_d(32, 'd'), id_e(32, 'e'), id_f(32, 'f');
    // An orphan blob with a lock younger than two hours is kept however old it is. Unguarded
    // orphans go only past 86400 seconds.
    const auto guarded = aged(pending / (id_d + ".blob"), 999999);
    aged(pending / (id_d + ".lock"), 7199);
    const auto day = aged(pending / (id_e + ".blob"), 86400);
    const auto day_and_more = aged(pending / (id_f + ".blob"), 86401);
    // Locks 7200 seconds old or dated in the future are removed, while a 10-second-old lock naming
    // another process stays. lock.tmp, other names and an upper-case .BLOB suffix are left alone.
    const auto stale_lock = aged(pending / (id_e + ".lock"), 7200);
    const auto future_lock = aged(pending / (id_f + ".lock"), -10);
    const auto fresh_lock = aged(pending / (id_c + ".lock"), 10, "pid 999999999 time x\n");
    const auto lock_tmp = aged(pending / (id_f + ".lock.tmp"), 999999);
    const auto notes = aged(pending / "notes.txt", 999999);
    const auto upper = aged(pending / (id_f + ".BLOB"), 999999);

    // Work folders.
    const auto pid = platform::current_process_id();
    const auto own_repos = pending / fmt::format("repos-{}", pid);
    const auto own_ext = pending / fmt::format("extensions-{}", pid);
    const auto other_day = pending / "repos-999999999";  // its process need not run here to be at work
    const auto other_older = pending / "extensions-999999999";
    const auto odd_day = pending / "extensions-abc";
    const auto odd_older = pending / "repos-abc";
    for (const auto& [folder, age] : std::vector<std::pair<fs::path, std::int64_t>>{{own_repos, 999999},
                                                                                    {own_ext, 999999},
                                                                                    {other_day, 86400},
                                                                                    {other_older, 86401},
                                                                                    {odd_day, 86400},
                                                                                    {odd_older, 86401}}) {
        write_file(folder / "f", "x");
        // The folder's time is set after writing into it, because adding a file changes the
        // folder's modification time.
        set_modified_unix_seconds(folder, now - age);
    }

    clean_pending_folder(clock);

    EXPECT_TRUE(fs::exists(dir / "tmp" / "zembra-hour.tmp"));
    EXPECT_FALSE(fs::exists(dir / "tmp" / "zembra-older.tmp"));
    EXPECT_TRUE(fs::exists(dir / "tmp" / "other-older.tmp"));
    EXPECT_TRUE(fs::exists(dir / "tmp" / "zembra-folder.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "tmp" / "zembra-link.tmp"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(state_day));
    EXPECT_FALSE(fs::exists(state_older));
    EXPECT_TRUE(fs::exists(state_other));
    EXPECT_TRUE(fs::is_symlink(dir / "home" / "state.json.43.1.tmp"));

    EXPECT_EQ(resume_ids(), (std::vector<std::string>{id_a, "unparsable"}));
    EXPECT_TRUE(fs::exists(week));
    EXPECT_FALSE(fs::exists(older));

    EXPECT_TRUE(fs::exists(guarded));
    EXPECT_TRUE(fs::exists(day));
    EXPECT_FALSE(fs::exists(day_and_more));
    EXPECT_FALSE(fs::exists(stale_lock));
    EXPECT_FALSE(fs::exists(future_lock));
    EXPECT_TRUE(fs::exists(fresh_lock));
    EXPECT_TRUE(fs::exists(lock_tmp));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(upper));

    EXPECT_TRUE(fs::exists(own_repos));
    EXPECT_TRUE(fs::exists(own_ext));
    EXPECT_TRUE(fs::exists(other_day));
    EXPECT_FALSE(fs::exists(other_older));
    EXPECT_TRUE(fs::exists(odd_day));
    EXPECT_FALSE(fs::exists(odd_older));
}

// Without readable records, locks and blobs are kept, while temp files and old work folders are
// still swept. The broken state file is not rewritten.
TEST_F(PendingTest, UnreadableStateLeavesLocksAndBlobsButStillSweeps) {
    write_file(dir / "home" / "state.json", "not json");
    const auto blob = aged(pending / (id_a + ".blob"), 999999);
    const auto lock = aged(pending / (id_a + ".lock"), 999999);
    const auto temp = aged(dir / "tmp" / "zembra-x.tmp", 999999);
    const auto work = pending / "repos-999999999";
    write_file(work / "f", "x");
    set_modified_unix_seconds(work, now - 86401);

    clean_pending_folder(clock);

    EXPECT_TRUE(fs::exists(blob));
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(read_file(dir / "home" / "state.json"), "not json");
}

// A record may name any path (the file is the user's to edit): only our own blob files are ever deleted for it.
TEST_F(PendingTest, ExpiredRecordsDeleteNothingButPendingBlobs) {
    const auto user_file = aged(dir / "documents" / "thesis.blob", 0);
    const auto linked = pending / (id_b + ".blob");
    fs::create_directories(pending);
    // The link sits at a name a real blob would have, yet points at a user file.
    fs::create_symlink(user_file, linked);
    const auto misnamed = aged(pending / "notes.blob", 0);
    State state;
    const std::string old = time_text(now - 999999);
    state.resume = {record_for(id_a, user_file, old), record_for(id_b, linked, old),
                    record_for("other", misnamed, old)};
    ASSERT_TRUE(save_state(state));

    clean_pending_folder(clock);

    // All expired records are dropped, yet the user file, the link in the pending folder and a
    // blob not named for an id all remain.
    EXPECT_TRUE(resume_ids().empty());
    EXPECT_TRUE(fs::exists(user_file));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(misnamed));
}

TEST_F(PendingTest, ForgetDropsTheRecordAndDeletesOnlyPendingBlobs) {
    const auto blob = aged(pending / (id_a + ".blob"), 0);
    const auto user_file = aged(dir / "documents" / "keep.txt", 0);
    const auto unrecorded = aged(pending / (id_b + ".blob"), 0);
    State state;
    state.resume = {record_for(id_a, blob, time_text(now)), record_for(id_b, user_file, time_text(now)),
                    record_for(id_a, user_file, time_text(now))};
    ASSERT_TRUE(save_state(state));

    forget_pending_upload(id_a);
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_EQ(resume_ids(), (std::vector<std::string>{id_b}));

    forget_pending_upload(id_b);
    EXPECT_TRUE(fs::exists(user_file));
    EXPECT_FALSE(fs::exists(unrecorded));  // the blob of the id itself goes too
    EXPECT_TRUE(resume_ids().empty());
}

TEST_F(PendingTest, ForgetWithoutRecordDoesNotWriteTheState) {
    const auto blob = aged(pending / (id_a + ".blob"), 0);
    forget_pending_upload(id_a);
    EXPECT_FALSE(fs::exists(blob));
    // With no record to drop, the blob is still deleted but no state.json is created.
    EXPECT_FALSE(fs::exists(dir / "home" / "state.json"));
}

TEST(SamePathComponents, IgnoresRedundantSeparatorsButNotCase) {
    // Paths are compared by components: doubled separators, "." and a trailing separator are
    // ignored, while case and the leading root are not.
    EXPECT_TRUE(same_path_components("/h/pending/a.blob", "/h//pending/./a.blob"));
    EXPECT_TRUE(same_path_components("/h/pending/", "/h/pending"));
    EXPECT_FALSE(same_path_components("/h/pending/a.blob", "/h/Pending/a.blob"));
    EXPECT_FALSE(same_path_components("h/pending", "/h/pending"));
}

}  // namespace
}  // namespace zembra
