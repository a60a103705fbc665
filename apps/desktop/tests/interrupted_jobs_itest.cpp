// The backup and restore jobs killed (SIGKILL) at chosen points in a process of their own, the job driver, which
// runs them through the same commands the page calls. The points are reached by waiting for a marker: a request the
// local server holds, or an event the driver holds. Afterwards the stored backup is always one whole version
// readable with the code, every destination holds its own bytes or the restored ones, decrypted data stays in the
// private staging folder, and a later run finishes the job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "job_host.hpp"
#include "restore_support.hpp"
#include "support/archive_builder.hpp"
#include "support/file_times.hpp"
#include "support/git_fixture.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/repo/capture.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/state/state.hpp"

extern char** environ;

namespace zembra::shell::test {
namespace {

namespace fs = std::filesystem;
using test_server::Fault;
using test_server::Route;
using zembra::test::read_file;
using zembra::test::write_file;

constexpr auto marker_wait = std::chrono::minutes(5);

std::string random_text(std::size_t size, unsigned seed) {
    const auto bytes = zembra::test::random_bytes(size, seed);
    return {bytes.begin(), bytes.end()};
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One run of the job driver, its output in a file.
class DriverRun {
public:
    // Runs command (a program found on PATH, then its arguments) with extra_env added to this environment.
    DriverRun(std::vector<std::string> strings, const std::vector<std::string>& extra_env, fs::path out)
        : out_(std::move(out)) {
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings(extra_env);
        for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DriverRun() {
        if (pid_ > 0) kill_now();
    }
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    // Waits for the driver to end; its exit status (-1 when it did not exit on its own).
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether the driver is still running (it is reaped when it is not).
    bool running() {
        int status = 0;
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string output() const { return read_file(out_); }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

// The payload of the first event of that name in a driver's output, or empty.
std::string event_payload(const std::string& output, std::string_view name) {
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line(output.data() + at, end - at);
        if (line.starts_with(std::string(name) + " ")) return std::string(line.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

class InterruptedJobs : public ::testing::Test, public JobFixture {
protected:
    fs::path runtime = dir / "runtime";
    zembra::test::EnvVar runtime_var{"XDG_RUNTIME_DIR", runtime.string()};
    zembra::test::EnvVar tmp_var{"TMPDIR", (dir / "tmp").string()};
    int runs = 0;

    InterruptedJobs() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(dir / "tmp");
    }

    std::unique_ptr<DriverRun> start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                     std::vector<std::string> before = {}) {
        before.emplace_back(ZEMBRA_JOB_DRIVER);
        before.insert(before.end(), args.begin(), args.end());
        return std::make_unique<DriverRun>(std::move(before), env, dir / fmt::format("driver-{}.out", ++runs));
    }

    // Runs the driver (after the command `before`, when given) to its end; its exit status and output.
    std::pair<int, std::string> run(const std::vector<std::string>& args, std::vector<std::string> before = {}) {
        auto driver = start(args, {}, std::move(before));
        const int status = driver->wait();
        return {status, driver->output()};
    }

    // Waits until the file exists while the driver runs.
    ::testing::AssertionResult wait_marker(DriverRun& driver, const fs::path& marker) {
        const auto until = std::chrono::steady_clock::now() + marker_wait;
        while (!fs::exists(marker)) {
            if (!driver.running()) return ::testing::AssertionFailure() << "ended first:\n" << driver.output();
            if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "no marker";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ::testing::AssertionSuccess();
    }

    static std::vector<std::string> hold_at(const std::string& text, const fs::path& marker) {
        return {"ZEMBRA_TEST_HOLD_AT=" + text, "ZEMBRA_TEST_HOLD_MARKER=" + marker.string()};
    }

    // The staging folders left in this test's staging root.
    static std::vector<fs::path> staging_folders() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(staging_root_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            found.push_back(it->path());
        return found;
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Backup

enum class BackupPoint { Pack, Part1, Part2, Complete };

class InterruptedBackup : public InterruptedJobs, public ::testing::WithParamInterface<BackupPoint> {
protected:
    fs::path work = dir / "work";
    std::string code;
    std::string id;

    InterruptedBackup() {
        // Incompressible: the blob has two parts.
        write_file(work / "big.bin", random_text(part_size_bytes + 100000, 5));
        write_file(work / "notes.txt", "v1");
    }

    // The notes of the stored backup, read back with the code.
    std::string stored_notes() {
        auto client = client_from_env().value();
        const DerivedKeys keys = derive_keys(parse_code(code).value()).value();
        auto staged = stage_backup(client, keys, dir / "check", {});
        if (!staged) return "unreadable: " + staged.error().display();
        std::string notes = "no notes";
        for (const auto& item : staged->manifest.items)
            if (fs::exists(staged->staging_dir / item.id / "notes.txt"))
                notes = read_file(staged->staging_dir / item.id / "notes.txt");
        fs::remove_all(staged->staging_dir);
        return notes;
    }

    bool pending_has(std::string_view ending) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app_home / "pending", ec))
            if (entry.path().filename().string().ends_with(ending)) return true;
        return false;
    }
};

TEST_P(InterruptedBackup, AKilledUpdateLeavesOneWholeVersionAndALaterRunFinishes) {
    const auto [first, first_out] = run({"backup", work.string()});
    ASSERT_EQ(first, 0) << first_out;
    code = text_of(member(parse_json(event_payload(first_out, "backup://code")), "code"));
    id = std::string(derive_keys(parse_code(code).value()).value().id.view());
    ASSERT_EQ(stored_notes(), "v1");

    write_file(work / "notes.txt", "v2");
    const fs::path marker = dir / "held";
    std::vector<std::string> env;
    const BackupPoint point = GetParam();
    switch (point) {
        case BackupPoint::Pack: env = hold_at("Packing: ", marker); break;
        case BackupPoint::Part1: server.script(Route::Part, Fault::hold()); break;
        case BackupPoint::Part2:
            server.script(Route::Part, Fault::pass());
            server.script(Route::Part, Fault::hold());
            break;
        case BackupPoint::Complete: server.script(Route::Complete, Fault::hold()); break;
    }
    {
        auto driver = start({"backup", work.string(), code}, env);
        if (point == BackupPoint::Pack) {
            ASSERT_TRUE(wait_marker(*driver, marker));
        } else {
            ASSERT_TRUE(server.wait_held(point == BackupPoint::Complete ? Route::Complete : Route::Part))
                << driver->output();
        }
        driver->kill_now();
    }
    // A held request goes on once its client is gone: a completion is then stored without the run knowing.
    server.release_held_and_wait();
    const std::string after_kill = point == BackupPoint::Complete ? "v2" : "v1";
    EXPECT_EQ(stored_notes(), after_kill);

    // The killed run's lock keeps the code from the next run until it is two hours old, and nothing changes.
    const auto [refused, refused_out] = run({"backup", work.string(), code});
    EXPECT_EQ(refused, 1);
    EXPECT_NE(refused_out.find("another zembra run appears to be using this code"), std::string::npos) << refused_out;
    EXPECT_EQ(stored_notes(), after_kill);

    zembra::test::set_modified_unix_seconds(code_lock_path(id), now_seconds() - lock_stale_after_seconds - 60);
    server.clear_requests();
    const auto [again, again_out] = run({"backup", work.string(), code});
    // After a kill once the upload began, the next run resumes it. The recorded session of a completion the killed
    // run never heard of is closed, but the stored backup is then this very blob, so that run finishes too.
    ASSERT_EQ(again, 0) << again_out;
    const JsonValue summary = member(parse_json(event_payload(again_out, "backup://done")), "summary");
    EXPECT_EQ(flag_of(member(summary, "resumed")), point != BackupPoint::Pack);
    // A resumed upload sends only the parts the record lacks.
    if (point == BackupPoint::Part2) {
        EXPECT_EQ(server.requests(Route::Part).size(), 1u);
    }
    EXPECT_EQ(stored_notes(), "v2");
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));
    EXPECT_TRUE(load_state().value().resume.empty());
}

TEST_F(InterruptedBackup, ANewBackupKilledOnceItsCompletionWasStoredIsFoundWhole) {
    server.script(Route::Complete, Fault::hold());
    std::string output;
    {
        auto driver = start({"backup", work.string()});
        ASSERT_TRUE(server.wait_held(Route::Complete)) << driver->output();
        driver->kill_now();
        output = driver->output();
    }
    server.release_held_and_wait();
    code = text_of(member(parse_json(event_payload(output, "backup://code")), "code"));
    id = std::string(derive_keys(parse_code(code).value()).value().id.view());
    EXPECT_EQ(stored_notes(), "v1");

    // The resume finds its new session refused as existing: the stored backup is its own blob, so it is done.
    zembra::test::set_modified_unix_seconds(code_lock_path(id), now_seconds() - lock_stale_after_seconds - 60);
    const auto [again, again_out] = run({"backup", work.string(), code});
    ASSERT_EQ(again, 0) << again_out;
    EXPECT_TRUE(flag_of(member(member(parse_json(event_payload(again_out, "backup://done")), "summary"), "resumed")));
    EXPECT_EQ(stored_notes(), "v1");
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));
    const State state = load_state().value();
    EXPECT_TRUE(state.resume.empty());
    EXPECT_TRUE(state.last_backup.has_value());
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptedBackup,
                         ::testing::Values(BackupPoint::Pack, BackupPoint::Part1, BackupPoint::Part2,
                                           BackupPoint::Complete),
                         [](const ::testing::TestParamInfo<BackupPoint>& param) {
                             switch (param.param) {
                                 case BackupPoint::Pack: return std::string("DuringPack");
                                 case BackupPoint::Part1: return std::string("DuringPart1");
                                 case BackupPoint::Part2: return std::string("DuringPart2");
                                 case BackupPoint::Complete: return std::string("AfterCompleteBeforeStateSave");
                             }
                             return std::string();
                         });

// ---------------------------------------------------------------------------------------------------------------
// Restore

enum class RestorePoint { Download, Apply, Rebuild };

class InterruptedRestore : public InterruptedJobs, public ::testing::WithParamInterface<RestorePoint> {
protected:
    fs::path src = dir / "src";
    fs::path target = dir / "target";
    std::map<std::string, std::string> restored;  // path below target/work → bytes of the backup
    std::string code;

    InterruptedRestore() {
        for (int i = 0; i < 20; ++i) restored[fmt::format("n/f{:02}.txt", i)] = fmt::format("note {}\n", i);
        restored["a.txt"] = "alpha from the backup";
        // Several ranged reads' worth of data.
        restored["zz-big.bin"] = random_text(9 * 1024 * 1024, 11);
        for (const auto& [path, bytes] : restored) write_file(src / path, bytes);
        std::vector<PackItem> items;
        auto folder = folder_item(src, "work", default_scan_options());
        EXPECT_TRUE(folder);
        items.push_back(std::move(*folder));
        for (const char* name : {"one", "two"}) {
            zembra::test::make_repo(dir / "repos" / name);
            for (PackItem& item : capture_repo_items(dir / "repos" / name, dir / "capture"))
                items.push_back(std::move(item));
        }
        code = store_backup(dir.path(), std::move(items));
        // What the target holds before: a file the backup replaces, and one it does not know.
        write_file(target / "work/a.txt", "mine");
        write_file(target / "work/keep.txt", "not in the backup");
    }

    // Every file below target/work holds its original bytes, the restored ones, or (a moved-aside copy) the bytes
    // it replaced; nothing else is there.
    void expect_whole_destinations() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(target / "work", ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const std::string rel = it->path().lexically_relative(target / "work").string();
            SCOPED_TRACE(rel);
            const std::string bytes = read_file(it->path());
            if (rel == "keep.txt") {
                EXPECT_EQ(bytes, "not in the backup");
            } else if (rel.starts_with("a.txt.bak-")) {
                EXPECT_EQ(bytes, "mine");
            } else if (rel == "a.txt") {
                EXPECT_TRUE(bytes == "mine" || bytes == restored.at(rel));
            } else {
                ASSERT_TRUE(restored.contains(rel)) << "a stray file";
                EXPECT_EQ(bytes, restored.at(rel));
            }
        }
        // The replaced file was moved aside before its place was taken.
        if (read_file(target / "work/a.txt") != "mine") {
            EXPECT_EQ(backup_copies(), 1u);
        }
    }

    std::size_t backup_copies() const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(target / "work"))
            n += entry.path().filename().string().starts_with("a.txt.bak-");
        return n;
    }

    // No file with the bytes of a backed-up file lies outside the target and the private staging folders.
    void expect_no_decrypted_copies_elsewhere() {
        std::set<std::string> contents;
        for (const auto& [path, bytes] : restored) contents.insert(bytes);
        const std::vector<fs::path> allowed = {src, target, runtime, dir / "server", dir / "repos", dir / "capture"};
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir.path(), ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (std::ranges::find(allowed, it->path()) != allowed.end()) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && it->file_size() > 0 && contents.contains(read_file(it->path())))
                ADD_FAILURE() << "decrypted copy at " << it->path();
        }
        for (const fs::path& folder : staging_folders()) {
            EXPECT_EQ(zembra::test::permission_bits(folder), 0700u) << folder;
        }
        EXPECT_EQ(zembra::test::permission_bits(staging_root_dir()), 0700u);
    }
};

TEST_P(InterruptedRestore, AKilledRestoreLosesNoBytesAndTheNextOpenClearsWhatItLeft) {
    const fs::path marker = dir / "held";
    std::vector<std::string> env;
    const RestorePoint point = GetParam();
    if (point == RestorePoint::Apply) env = hold_at("\"Applying ", marker);
    if (point == RestorePoint::Rebuild) env = hold_at("Rebuilding repository 2 of 2", marker);
    if (point == RestorePoint::Download) server.script(Route::Read, Fault::hold());
    {
        auto driver = start({"restore", code, target.string()}, env);
        if (point == RestorePoint::Download) {
            // Held read by held read, until decrypted files are in the staging folder.
            for (unsigned held = 1;; ++held) {
                ASSERT_TRUE(server.wait_held(Route::Read, held)) << driver->output();
                bool staged_files = false;
                std::error_code ec;
                for (const fs::path& folder : staging_folders())
                    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::end(it); it.increment(ec))
                        staged_files = staged_files || it->is_regular_file();
                if (staged_files) break;
                server.script(Route::Read, Fault::hold());
                server.release_held_and_wait();
            }
        } else {
            ASSERT_TRUE(wait_marker(*driver, marker));
        }
        driver->kill_now();
    }
    server.release_held_and_wait();

    EXPECT_EQ(read_file(target / "work/keep.txt"), "not in the backup");
    expect_whole_destinations();
    expect_no_decrypted_copies_elsewhere();
    const std::vector<fs::path> left = staging_folders();
    EXPECT_EQ(left.size(), 1u) << "the killed run's staging folder waits for the clean-up";

    // The next open removes the staging folders of runs that have ended, however young. The restore then finishes.
    const auto [status, out] = run({"restore", code, target.string()});
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(text_of(member(member(parse_json(event_payload(out, "restore://done")), "report"), "outcome")), "done")
        << out;
    EXPECT_TRUE(staging_folders().empty());
    for (const auto& [path, bytes] : restored) EXPECT_EQ(read_file(target / "work" / path), bytes) << path;
    expect_whole_destinations();
    EXPECT_EQ(backup_copies(), 1u);
    for (const char* name : {"one", "two"}) EXPECT_EQ(zembra::test::git(target / name, {"status", "--porcelain"}), "");
    expect_no_decrypted_copies_elsewhere();
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptedRestore,
                         ::testing::Values(RestorePoint::Download, RestorePoint::Apply, RestorePoint::Rebuild),
                         [](const ::testing::TestParamInfo<RestorePoint>& param) {
                             switch (param.param) {
                                 case RestorePoint::Download: return std::string("DuringDownload");
                                 case RestorePoint::Apply: return std::string("DuringApply");
                                 case RestorePoint::Rebuild: return std::string("DuringRepositoryRebuild");
                             }
                             return std::string();
                         });

// ---------------------------------------------------------------------------------------------------------------
// A full disk: the driver runs in a private mount namespace where a 1 MiB tmpfs lies over the pending folder (the
// pack) or the target folder (the apply); a script around it lists what the job left there.

bool can_mount_a_small_file_system(const fs::path& mount_point) {
    DriverRun probe(
        {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=1m zembra-probe \"$0\"", mount_point.string()}, {},
        fs::path("/dev/null"));
    return probe.wait() == 0;
}

// Mounts the tmpfs at $ZEMBRA_TEST_FULL_DIR, runs `setup`, then the driver, then lists the files left there
// ("left: PATH SIZE", and "bytes: PATH=BYTES" for the files whose name contains "a.txt").
std::vector<std::string> in_a_full_file_system(const std::string& setup) {
    return {
        "unshare", "-rm", "sh", "-c",
        "mount -t tmpfs -o size=1m zembra-full \"$ZEMBRA_TEST_FULL_DIR\" || exit 70\n" + setup +
            "\n\"$0\" \"$@\"; status=$?\ncd \"$ZEMBRA_TEST_FULL_DIR\" || exit 71\n"
            "find . -type f -printf 'left: %p %s\\n' | sort\n"
            "for f in $(find . -type f -name '*a.txt*'); do printf 'bytes: %s=%s\\n' \"$f\" \"$(cat \"$f\")\"; done\n"
            "exit $status"};
}

std::vector<std::string> lines_starting(const std::string& output, std::string_view prefix) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line(output.data() + at, end - at);
        if (line.starts_with(prefix)) found.emplace_back(line.substr(prefix.size()));
        at = end + 1;
    }
    return found;
}

class FullDisk : public InterruptedJobs {
protected:
    void SetUp() override {
        fs::create_directories(dir / "probe");
        if (!can_mount_a_small_file_system(dir / "probe"))
            GTEST_SKIP() << "unshare -rm is not available here (no user namespaces); the full disk is covered "
                            "through the file seam only";
    }
};

TEST_F(FullDisk, APackThatRunsOutOfSpaceLeavesTheStoredVersionAndNothingPending) {
    const fs::path work = dir / "work";
    write_file(work / "notes.txt", "v1");
    const auto [first, first_out] = run({"backup", work.string()});
    ASSERT_EQ(first, 0) << first_out;
    const std::string code = text_of(member(parse_json(event_payload(first_out, "backup://code")), "code"));
    const std::string stored = server.stored_bytes(derive_keys(parse_code(code).value()).value().id.view()).value();

    // The new version does not fit in the pending folder.
    write_file(work / "big.bin", random_text(2 * 1024 * 1024, 9));
    fs::create_directories(app_home / "pending");
    zembra::test::EnvVar full{"ZEMBRA_TEST_FULL_DIR", (app_home / "pending").string()};
    const auto [status, out] = run({"backup", work.string(), code}, in_a_full_file_system(""));
    EXPECT_EQ(status, 1) << out;
    const std::string error = event_payload(out, "backup://error");
    EXPECT_NE(error.find("packing failed: "), std::string::npos) << out;
    EXPECT_TRUE(lines_starting(out, "left: ").empty()) << out;
    EXPECT_EQ(server.stored_bytes(derive_keys(parse_code(code).value()).value().id.view()), stored);
    EXPECT_TRUE(load_state().value().resume.empty());

    // With room again, the update goes through.
    const auto [again, again_out] = run({"backup", work.string(), code});
    EXPECT_EQ(again, 0) << again_out;
}

TEST_F(FullDisk, AnApplyThatRunsOutOfSpaceKeepsEveryFileWholeAndStops) {
    const fs::path src = dir / "src";
    write_file(src / "a.txt", "alpha from the backup");
    for (int i = 0; i < 5; ++i) write_file(src / fmt::format("n/f{}.txt", i), "note");
    write_file(src / "zz-big.bin", random_text(2 * 1024 * 1024, 10));
    std::vector<PackItem> items;
    auto folder = folder_item(src, "work", default_scan_options());
    ASSERT_TRUE(folder);
    items.push_back(std::move(*folder));
    const std::string code = store_backup(dir.path(), std::move(items));

    const fs::path target = dir / "target";
    fs::create_directories(target);
    zembra::test::EnvVar full{"ZEMBRA_TEST_FULL_DIR", target.string()};
    const auto [status, out] = run({"restore", code, target.string()},
                                   in_a_full_file_system("mkdir -p \"$ZEMBRA_TEST_FULL_DIR/work\" && printf mine > "
                                                         "\"$ZEMBRA_TEST_FULL_DIR/work/a.txt\""));
    ASSERT_EQ(status, 0) << out;
    const JsonValue report = member(parse_json(event_payload(out, "restore://done")), "report");
    EXPECT_EQ(text_of(member(report, "outcome")), "failed") << out;
    EXPECT_EQ(text_of(member(report, "aborted")), "disk full") << out;

    // The big file is not there at all, the others whole; the replaced file was moved aside whole.
    std::set<std::string> left;
    for (const std::string& line : lines_starting(out, "left: ")) left.insert(line);
    EXPECT_FALSE(left.empty()) << out;
    for (const std::string& line : left) {
        const std::string path = line.substr(0, line.rfind(' '));
        const std::string size = line.substr(line.rfind(' ') + 1);
        if (path.starts_with("./work/n/f")) {
            EXPECT_EQ(size, "4") << line;
        } else if (path.starts_with("./work/a.txt.bak-")) {
            EXPECT_EQ(size, "4") << line;
        } else {
            EXPECT_EQ(path, "./work/a.txt") << "a stray or partial file: " << line;
        }
    }
    bool replaced = false;
    std::size_t copies = 0;
    for (const std::string& line : lines_starting(out, "bytes: ")) {
        if (line == "./work/a.txt=alpha from the backup") replaced = true;
        if (line.starts_with("./work/a.txt.bak-")) {
            ++copies;
            EXPECT_TRUE(line.ends_with("=mine")) << line;
        } else {
            EXPECT_TRUE(line == "./work/a.txt=mine" || line == "./work/a.txt=alpha from the backup") << line;
        }
    }
    EXPECT_EQ(copies, replaced ? 1u : 0u);
    EXPECT_TRUE(staging_folders().empty()) << "the decrypted copy goes when the job ends";
}

}  // namespace
}  // namespace zembra::shell::test
