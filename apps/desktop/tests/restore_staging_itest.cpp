// Where restore_open decrypts a backup and how that folder goes away: the staging folder in the staging root, its
// removal when the program quits in the middle of a download, and a staging root no other user can block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "job_host.hpp"
#include "restore_support.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/shell/shutdown.hpp"

namespace zembra::shell::test {
namespace {

namespace fs = std::filesystem;
using test_server::Fault;
using test_server::Route;
using zembra::test::EnvVar;
using zembra::test::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets or clears a file's immutable attribute: while it is set nobody, root included, may remove the file. False
// where that cannot be done (without the capability, or on a file system without the attribute).
bool set_immutable(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Clears the immutable attribute of the file it was given, if any, when it goes.
struct Unpin {
    fs::path file;
    ~Unpin() {
        if (!file.empty()) set_immutable(file, false);
    }
};

class RestoreStaging : public ::testing::Test, public JobFixture {
protected:
    fs::path src = dir / "src";
    // A private runtime folder per test keeps parallel tests' staging folders apart.
    fs::path runtime = dir / "runtime";
    EnvVar runtime_var{"XDG_RUNTIME_DIR", runtime.string()};

    RestoreStaging() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    ~RestoreStaging() override { wait_slot_free(); }

    std::string backup_of_src() {
        auto item = folder_item(src, "work", default_scan_options());
        EXPECT_TRUE(item);
        std::vector<PackItem> items;
        items.push_back(std::move(*item));
        return store_backup(dir.path(), std::move(items));
    }

    std::string open_args(const std::string& code) const {
        return fmt::format(R"({{"code":"{}","job_id":"page-1"}})", code);
    }

    // The staging folders in the staging root, and whether any holds a file yet.
    static std::vector<fs::path> staging_folders() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(staging_root_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(staging_dir_prefix)) found.push_back(it->path());
        return found;
    }
    static bool files_staged() {
        std::error_code ec;
        for (const fs::path& folder : staging_folders())
            for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::end(it); it.increment(ec))
                if (it->is_regular_file()) return true;
        return false;
    }
    // A small secret file and a large one the server sends in several ranged reads.
    std::string backup_read_in_windows() {
        write_file(src / "a-secret.txt", "decrypted");
        const auto large = zembra::test::random_bytes(10 * 1024 * 1024);
        write_file(src / "b-large.bin", std::string(large.begin(), large.end()));
        return backup_of_src();
    }
    // Opens the code while the server holds each ranged read, letting the reads go one by one until decrypted files
    // are in the staging folder, where a read is held again. The answer comes when the lookup ends.
    std::future<std::string> open_until_files_staged(const std::string& code) {
        server.script(Route::Read, Fault::hold());
        auto answer = std::async(std::launch::async, [this, code] { return call("restore_open", open_args(code)); });
        for (unsigned held = 1;; ++held) {
            if (!server.wait_held(Route::Read, held)) {
                ADD_FAILURE() << "read " << held << " was never held";
                break;
            }
            if (files_staged()) break;
            server.script(Route::Read, Fault::hold());
            server.release_held_and_wait();
        }
        return answer;
    }
    fs::path staging_of(const std::string& session) {
        return state->restores.with(
            [&](std::map<std::string, RestoreSession>& s) { return s.at(session).staging_dir(); });
    }
};

// "Stop and quit" while the server stalls a ranged read (on a slow link one read can outlast the quit's wait): the
// exit removes the staging folder with the files already decrypted in it, and the stalled lookup ends cancelled
// without bringing any of it back.
TEST_F(RestoreStaging, AQuitDuringAStalledDownloadRemovesWhatWasAlreadyDecrypted) {
    auto answer = open_until_files_staged(backup_read_in_windows());
    ASSERT_EQ(staging_folders().size(), 1u);

    // The job is given no time at all, as when it outlasts the wait.
    shutdown(*state, ShutdownWait{0, std::chrono::milliseconds(100), [](std::chrono::milliseconds) {}});
    EXPECT_TRUE(staging_folders().empty());

    // The held read hears the cancel within a second and ends the job; a read let go first, on a machine too busy to
    // have got there, would bring its bytes to the removed folder and fail on that instead.
    EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    server.release_held_and_wait();
    EXPECT_EQ(answer.get(), "err:Cancelled. Nothing was written.");
    EXPECT_TRUE(staging_folders().empty());
}

// The quit lands as the last bytes arrive, with the last small file still on its way to disk: that write finds the
// staging folder gone, and no read is left to hear the cancel. The failure is the quit's doing, and the lookup ends
// cancelled like one stopped in a read.
TEST_F(RestoreStaging, AFailureAfterTheQuitEndsTheLookupAsCancelled) {
    write_file(src / "a-secret.txt", "decrypted");
    const auto large = zembra::test::random_bytes(3 * 1024 * 1024);
    write_file(src / "b-large.bin", std::string(large.begin(), large.end()));
    write_file(src / "c-last.txt", "written only when the stream ends");
    const std::string code = backup_of_src();

    // The hook runs on the lookup's own thread: nothing of the lookup moves while the quit runs.
    std::atomic<bool> quit{false};
    host.on_event([&](const Event& e) {
        if (e.name != "restore://progress") return;
        const JsonValue p = parse_json(e.payload);
        if (text_of(member(p, "phase")) != "downloading" ||
            number_of(member(p, "done_bytes")) != number_of(member(p, "total_bytes")) || quit.exchange(true))
            return;
        shutdown(*state, ShutdownWait{0, std::chrono::milliseconds(100), [](std::chrono::milliseconds) {}});
    });
    EXPECT_EQ(call("restore_open", open_args(code)), "err:Cancelled. Nothing was written.");
    EXPECT_TRUE(quit.load());
    EXPECT_TRUE(staging_folders().empty());
}

// The other way round: the lookup fails on its own (a fault of its progress report), and the cancel comes only while
// the failure is being reported, here as the lookup lets go of the fault it caught. The failure keeps its text.
TEST_F(RestoreStaging, AFailureBeforeTheCancelKeepsItsText) {
    write_file(src / "a-secret.txt", "decrypted");
    const std::string code = backup_of_src();

    std::atomic<bool> cancelled{false};
    struct CancelsWhenLetGo {
        RestoreStaging* test;
        std::atomic<bool>* cancelled;
        CancelsWhenLetGo(RestoreStaging* t, std::atomic<bool>* c) : test(t), cancelled(c) {}
        CancelsWhenLetGo(CancelsWhenLetGo&& other) noexcept
            : test(std::exchange(other.test, nullptr)), cancelled(other.cancelled) {}
        CancelsWhenLetGo(const CancelsWhenLetGo&) = delete;
        CancelsWhenLetGo& operator=(const CancelsWhenLetGo&) = delete;
        CancelsWhenLetGo& operator=(CancelsWhenLetGo&&) = delete;
        ~CancelsWhenLetGo() {
            if (test == nullptr) return;
            EXPECT_EQ(test->call("restore_cancel", "{}"), "ok:null");
            cancelled->store(true);
        }
    };
    std::atomic<bool> thrown{false};
    host.on_event([&](const Event& e) {
        if (e.name == "restore://progress" && !thrown.exchange(true)) throw CancelsWhenLetGo(this, &cancelled);
    });
    EXPECT_EQ(call("restore_open", open_args(code)), "err:internal error while downloading the backup; try again");
    host.on_event(nullptr);
    EXPECT_TRUE(cancelled.load());
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(state->current_job.get(), nullptr);
}

// The last small file, on its way to disk after the last bytes arrived, finds a file in its place, and the staging
// folder cannot be removed (that file is immutable). However the lookup ends as the last bytes arrive (the cancel
// raised first or not at all, a fault of its own thrown or not), the answer tells that decrypted data was left
// behind, and where.
TEST_F(RestoreStaging, ALookupThatCannotRemoveWhatItDecryptedSaysSoEvenWhenCancelled) {
    write_file(src / "a-secret.txt", "decrypted");
    const auto large = zembra::test::random_bytes(3 * 1024 * 1024);
    write_file(src / "b-large.bin", std::string(large.begin(), large.end()));
    write_file(src / "c-last.txt", "written only when the stream ends");
    const std::string code = backup_of_src();

    struct Case {
        const char* what;
        bool cancel;
        bool fault;  // the progress report throws, as a fault of the lookup's own
        const char* answer;
    };
    const Case cases[] = {
        {"a write that fails after the cancel", true, false,
         "err:Cancelled. Nothing was written. The staging directory {dir} could not be removed: {denied}."},
        {"a write that fails of its own", false, false,
         "err:restore download failed: io error: {exists}; additionally the staging directory {dir} could not be "
         "removed: {denied}"},
        {"a fault after the cancel", true, true,
         "err:Cancelled. Nothing was written. The staging directory {dir} could not be removed: {denied}."},
        {"a fault before any cancel", false, true,
         "err:internal error while downloading the backup; try again. The staging directory {dir} could not be "
         "removed: {denied}."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unpin blocker;
        bool pinned = false;
        std::atomic<bool> done{false};
        // The hook runs on the lookup's own thread: the last file is not yet on its way.
        host.on_event([&](const Event& e) {
            if (e.name != "restore://progress") return;
            const JsonValue p = parse_json(e.payload);
            if (text_of(member(p, "phase")) != "downloading" ||
                number_of(member(p, "done_bytes")) != number_of(member(p, "total_bytes")) || done.exchange(true))
                return;
            if (c.cancel) {
                EXPECT_EQ(call("restore_cancel", "{}"), "ok:null");
            }
            const std::vector<fs::path> folders = staging_folders();
            ASSERT_EQ(folders.size(), 1u);
            blocker.file = folders[0] / "i0" / "c-last.txt";
            write_file(blocker.file, "not from the backup");
            pinned = set_immutable(blocker.file, true);
            if (c.fault) throw std::runtime_error("the progress report failed");
        });
        const std::string answer = call("restore_open", open_args(code));
        host.on_event(nullptr);
        ASSERT_TRUE(done.load());
        if (!pinned) {
            GTEST_SKIP() << "no immutable files here (not root, or a file system without them)";
        }
        const fs::path staging = blocker.file.parent_path().parent_path();
        EXPECT_EQ(answer, fmt::format(fmt::runtime(c.answer), fmt::arg("dir", staging.string()),
                                      fmt::arg("denied", IoError::from_errno(EPERM).display()),
                                      fmt::arg("exists", IoError::from_errno(EEXIST).display())));
        EXPECT_TRUE(fs::exists(blocker.file));
        ASSERT_TRUE(set_immutable(blocker.file, false));
        fs::remove_all(staging);
        wait_slot_free();
    }
}

// A plain Cancel while the server holds a ranged read, with decrypted files in the staging folder and an immutable
// file beside them: the read hears the cancel and the staging stops without any failure of its own, and the answer
// still tells what it left behind.
TEST_F(RestoreStaging, ACancelHeardByTheReadNamesTheFolderItCouldNotRemove) {
    auto answer = open_until_files_staged(backup_read_in_windows());
    const std::vector<fs::path> folders = staging_folders();
    ASSERT_EQ(folders.size(), 1u);
    // A file of the test's own: a decrypted one may still be open in a writer.
    Unpin blocker{folders[0] / "pinned"};
    write_file(blocker.file, "not from the backup");
    const bool pinned = set_immutable(blocker.file, true);

    EXPECT_EQ(call("restore_cancel", "{}"), "ok:null");
    EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    server.release_held_and_wait();
    const std::string text = answer.get();
    if (!pinned) {
        GTEST_SKIP() << "no immutable files here (not root, or a file system without them)";
    }
    EXPECT_EQ(text,
              fmt::format("err:Cancelled. Nothing was written. The staging directory {} could not be removed: {}.",
                          folders[0].string(), IoError::from_errno(EPERM).display()));
    EXPECT_TRUE(fs::exists(blocker.file));
    ASSERT_TRUE(set_immutable(blocker.file, false));
    fs::remove_all(folders[0]);
}

// The same while the restore job runs: the job owns the staging folder it reads, and an exit removes it whatever the
// job is doing, even held up past the quit's wait.
TEST_F(RestoreStaging, AQuitWhileTheRestoreJobIsHeldUpRemovesWhatItReads) {
    write_file(src / "a-secret.txt", "decrypted");
    const std::string session = text_of(member(ok("restore_open", open_args(backup_of_src())), "session_id"));
    const fs::path staging = staging_of(session);
    // The job's first event holds the job's own thread until the test lets it go.
    std::promise<void> held;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::atomic<bool> first{true};
    host.on_event([&](const Event& e) {
        if (e.name != "restore://progress" || !first.exchange(false)) return;
        held.set_value();
        going.wait_for(std::chrono::seconds(60));
    });
    ok("restore_apply",
       fmt::format(R"({{"session_id":"{}","options":{{"target_root":"{}"}}}})", session, (dir / "target").string()));
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(fs::exists(staging / "i0" / "a-secret.txt"));

    shutdown(*state, ShutdownWait{0, std::chrono::milliseconds(100), [](std::chrono::milliseconds) {}});
    EXPECT_FALSE(fs::exists(staging));
    go.set_value();
    EXPECT_NE(wait_restore_closing(host).name, "timeout");
}

// Without a runtime folder the decrypted backup goes straight into the system's temporary folder, under a name
// nobody can know in advance: whatever another user made there first blocks no restore.
TEST_F(RestoreStaging, WithoutARuntimeFolderNoNameTakenInTheTemporaryFolderBlocksARestore) {
    write_file(src / "a.txt", "alpha");
    const std::string code = backup_of_src();
    EnvVar no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    EnvVar tmpdir{"TMPDIR", tmp.string()};
    const fs::path taken = tmp / fmt::format("zembra-staging-{}", ::geteuid());
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);

    struct Case {
        const char* what;
        std::function<bool()> take;  // false when it cannot be set up here
    };
    const Case cases[] = {
        {"a folder of another user",
         [&] {
             fs::create_directory(taken);
             return ::chown(taken.c_str(), 65534, 65534) == 0;
         }},
        {"a link to elsewhere", [&] { return fs::create_directory_symlink(elsewhere, taken), true; }},
        {"a file", [&] { return write_file(taken, "x"), true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.take()) {
            fs::remove_all(taken);
            continue;  // handing a folder to another user needs root
        }
        const JsonValue opened = ok("restore_open", open_args(code));
        const std::string session = text_of(member(opened, "session_id"));
        const fs::path staging = staging_of(session);
        EXPECT_EQ(staging.parent_path(), tmp);
        EXPECT_EQ(mode_of(staging), 0700u);
        EXPECT_EQ(zembra::test::read_file(staging / "i0" / "a.txt"), "alpha");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_EQ(call("restore_discard", fmt::format(R"({{"session_id":"{}"}})", session)), "ok:null");
        EXPECT_FALSE(fs::exists(staging));
        fs::remove_all(taken);
    }
}

}  // namespace
}  // namespace zembra::shell::test
