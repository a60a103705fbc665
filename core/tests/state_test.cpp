/*
 * Tests for the local state file at ZEMBRA_HOME/state.json through load_state, save_state,
 * modify_state and the resume-record helpers. They pin the default when nothing exists, the exact
 * pretty output in declared field order, which input loads leniently and which must fail, and the
 * dropping of unreadable resume entries. They also cover keeping the old file when a write fails,
 * locking through state.json.lock across threads and another process, following a link only to
 * this user's regular file, and the file type and size limits.
 */
#include "zembra/state/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace zembra {
namespace {

using test::EnvVar;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

// Each test gets its own temporary folder with ZEMBRA_HOME pointed at a home folder inside it.
// That home does not exist until the first save.
class StateFileTest : public ::testing::Test {
protected:
    TempDir dir;
    EnvVar home{"ZEMBRA_HOME", (dir / "home").string()};
    std::filesystem::path file = dir / "home" / "state.json";
};

ResumeRecord sample_record(std::string id) {
    ResumeRecord rec;
    rec.backup_id = std::move(id);
    rec.kind = ResumeKind::Update;
    // The session values follow the order uploadId, gen, partSize, maxParts, as the expected JSON
    // shows.
    rec.session = {"up-1", 7, 8388608, 10000};
    rec.size = 9000000;
    rec.blob_path = "/h/pending/x.blob";
    // A negative mtime checks that the signed value survives the round trip.
    rec.blob_mtime = -5;
    rec.parts = {{1, "e1"}};
    rec.part_sha256 = {std::string(64, 'a')};
    rec.started = "2025-03-09T07:05:00Z";
    return rec;
}

TEST_F(StateFileTest, MissingFileAndFolderGiveTheDefaultAndTheFirstSaveCreatesThem) {
    auto state = load_state();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->folders.empty() && state->resume.empty() && state->excluded.empty());
    EXPECT_FALSE(state->last_backup || state->last_restore);
    // The first save creates both the home folder and the file. The text shows every field, with
    // empty lists and nulls, and no trailing newline.
    ASSERT_TRUE(save_state(*state));
    EXPECT_EQ(read_file(file),
              "{\n  \"folders\": [],\n  \"last_backup\": null,\n  \"last_restore\": null,\n  \"resume\": [],\n"
              "  \"excluded\": []\n}");
}

TEST_F(StateFileTest, SavedFileIsPrettyInDeclaredOrderAndReadsBack) {
    State state;
    state.folders = {"/work/a"};
    state.last_backup = "2025-03-09T07:05:00Z";
    state.resume = {sample_record("abc")};
    state.excluded = {"config:ssh"};
    ASSERT_TRUE(save_state(state));
    // The exact text pins two-space indentation, the declared field order, and the camelCase keys
    // inside session against snake_case elsewhere.
    EXPECT_EQ(read_file(file), R"({
  "folders": [
    "/work/a"
  ],
  "last_backup": "2025-03-09T07:05:00Z",
  "last_restore": null,
  "resume": [
    {
      "backup_id": "abc",
      "kind": "Update",
      "session": {
        "uploadId": "up-1",
        "gen": 7,
        "partSize": 8388608,
        "maxParts": 10000
      },
      "size": 9000000,
      "blob_path": "/h/pending/x.blob",
      "blob_mtime": -5,
      "parts": [
        {
          "n": 1,
          "etag": "e1"
        }
      ],
      "part_sha256": [
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      ],
      "started": "2025-03-09T07:05:00Z"
    }
  ],
  "excluded": [
    "config:ssh"
  ]
})");
    auto back = load_state();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->resume.size(), 1u);
    EXPECT_EQ(back->resume[0].session.upload_id, "up-1");
    EXPECT_EQ(back->resume[0].blob_mtime, -5);
    EXPECT_EQ(back->resume[0].parts[0].etag, "e1");
    EXPECT_EQ(back->last_backup, state.last_backup);
    EXPECT_EQ(back->excluded, state.excluded);
}

TEST_F(StateFileTest, LoadsLenientlyWhereItShouldAndFailsWhereItMust) {
    struct Case {
        const char* text;
        const char* error;  // null: loads
    };
    // Resume of the wrong type is tolerated and unknown fields are ignored. A top-level array is
    // read by position: here folders is ["/a"] and last_backup is null. Other fields are strict: a
    // null folders list, a duplicate key or trailing text fail with a positioned message.
    const Case cases[] = {
        {"{}", nullptr},
        {"[]", nullptr},
        {"{\"resume\": null}", nullptr},
        {"{\"resume\": 5}", nullptr},
        {"{\"resume\": {}}", nullptr},
        {"{\"last_backup\": null, \"unknown\": [1, {\"x\": 2}]}", nullptr},
        {"[[\"/a\"], null]", nullptr},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct State at line 1 column 1"},
        {"{\"folders\": null}", "invalid type: null, expected a sequence at line 1 column 16"},
        {"{\"excluded\": [], \"excluded\": []}", "duplicate field `excluded`"},
        {"{} {}", "trailing characters"},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        auto state = load_state();
        if (c.error == nullptr) {
            EXPECT_TRUE(state) << c.text;
            continue;
        }
        ASSERT_FALSE(state) << c.text;
        // Every load error is prefixed with the state file's path.
        EXPECT_THAT(state.error().display(), HasSubstr(fmt::format("state file {} is not valid: ", file.string())));
        EXPECT_THAT(state.error().display(), HasSubstr(c.error)) << c.text;
    }
}

TEST_F(StateFileTest, DropsResumeEntriesThatDoNotReadAndTheNextSaveForgetsThem) {
    // Kept: "good" (the extra field is ignored, part_sha256 is absent) and "array-form" (ten
    // positional values). Dropped: "no-start" lacks started, "bad-kind" has an unknown kind,
    // "big-part" has n of 4294967296, one past the 32-bit range, and "short-array" has only nine
    // values. The entry with a repeated backup_id loads as "dup", the later value.
    write_file(file, R"({"resume": [
      {"backup_id": "good", "kind": "Create", "session": {"uploadId": "u", "gen": 1, "partSize": 8388608,
       "maxParts": 3}, "size": 5, "blob_path": "/p/b.blob", "blob_mtime": 1, "parts": [{"n": 1, "etag": "x"}],
       "started": "2025-01-01T00:00:00Z", "extra": true},
      {"backup_id": "no-start", "kind": "Create", "session": {"uploadId": "u", "gen": 1, "partSize": 8388608,
       "maxParts": 3}, "size": 5, "blob_path": "/p/b.blob", "blob_mtime": 1, "parts": []},
      {"backup_id": "bad-kind", "kind": "Delete", "session": {"uploadId": "u", "gen": 1, "partSize": 8388608,
       "maxParts": 3}, "size": 5, "blob_path": "/p/b.blob", "blob_mtime": 1, "parts": [],
       "started": "2025-01-01T00:00:00Z"},
      {"backup_id": "big-part", "kind": "Update", "session": {"uploadId": "u", "gen": 1, "partSize": 8388608,
       "maxParts": 3}, "size": 5, "blob_path": "/p/b.blob", "blob_mtime": 1, "parts": [{"n": 4294967296,
       "etag": "x"}], "started": "2025-01-01T00:00:00Z"},
      ["array-form", "Update", ["u", 1, 8388608, 3], 5, "/p/b.blob", 1, [], [], "2025-01-01T00:00:00Z"],
      ["short-array", "Update", ["u", 1, 8388608, 3], 5, "/p/b.blob", 1, [], "2025-01-01T00:00:00Z"],
      {"backup_id": "twice", "backup_id": "dup", "kind": "Create", "session": {"uploadId": "u", "gen": 1,
       "partSize": 8388608, "maxParts": 3}, "size": 5, "blob_path": "/p/b.blob", "blob_mtime": 1, "parts": [],
       "started": "2025-01-01T00:00:00Z"}
    ]})");
    auto state = load_state();
    ASSERT_TRUE(state);
    std::vector<std::string> ids;
    for (const auto& rec : state->resume) ids.push_back(rec.backup_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"good", "array-form", "dup"}));
    // A missing part_sha256 loads as an empty list rather than failing the entry.
    EXPECT_TRUE(state->resume[0].part_sha256.empty());
    ASSERT_TRUE(save_state(*state));
    // The next save writes only the entries that were kept.
    EXPECT_THAT(read_file(file), ::testing::Not(HasSubstr("no-start")));
}

TEST_F(StateFileTest, DeeplyNestedResumeValueFailsTheLoad) {
    // 200 nested arrays inside resume fail the whole load, even though a bad resume entry is
    // otherwise only dropped.
    write_file(file, "{\"resume\": " + std::string(200, '[') + std::string(200, ']') + "}");
    auto state = load_state();
    ASSERT_FALSE(state);
    EXPECT_THAT(state.error().display(), HasSubstr("recursion limit exceeded"));
}

TEST(ResumeRecords, FindReturnsTheFirstAndRemoveTakesAllOfTheId) {
    State state;
    state.resume = {sample_record("a"), sample_record("b"), sample_record("a")};
    // Only the first "a" record has size 9000000, so the check tells the first and last "a" apart.
    state.resume[2].size = 1;
    ASSERT_NE(find_resume_record(state, "a"), nullptr);
    EXPECT_EQ(find_resume_record(state, "a")->size, 9000000u);
    // Lookup is case-sensitive.
    EXPECT_EQ(find_resume_record(state, "A"), nullptr);
    remove_resume_records(state, "a");
    ASSERT_EQ(state.resume.size(), 1u);
    EXPECT_EQ(state.resume[0].backup_id, "b");
}

TEST_F(StateFileTest, PathThatIsNotUnicodeFailsTheSave) {
    State state;
    state.resume = {sample_record("a")};
    // The byte 0xff is not valid UTF-8, so the save fails instead of writing an altered path.
    state.resume[0].blob_path = std::filesystem::path("/p/\xff.blob");
    auto saved = save_state(state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "cannot serialize state: path contains invalid UTF-8 characters");
}

// The disk filling up mid-write: the old file stays whole and no temporary file is left behind.
TEST_F(StateFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    State before;
    before.folders = {"/kept"};
    ASSERT_TRUE(save_state(before));
    const std::string old_text = read_file(file);

    State big;
    big.folders.assign(100, std::string(100, 'x'));
    // Ignoring SIGXFSZ makes a write past the file-size limit fail with an error instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // A 1000-byte cap is smaller than the roughly 10000 bytes of 100 folders of 100 characters, so
    // the save fails partway through.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = save_state(big);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().display(), HasSubstr("io error: "));
    EXPECT_EQ(read_file(file), old_text);
    // Only the state file and its lock file may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "home")) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::AnyOf("state.json", "state.json.lock"));
    }
}

// Several threads of one process changing the file at once: every change survives.
TEST_F(StateFileTest, ConcurrentChangesAreNotLost) {
    // 4 threads times 15 changes gives 60 modify_state calls, so exactly 60 folders show that no
    // read-modify-write was lost.
    constexpr int threads = 4;
    constexpr int changes = 15;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < changes; ++i) {
                auto ok = modify_state([&](State& state) {
                    state.folders.push_back(fmt::format("/t{}/{}", t, i));
                    // Returning true asks modify_state to save the change.
                    return true;
                });
                // ASSERT inside the lambda only leaves that thread's function.
                ASSERT_TRUE(ok) << ok.error().display();
            }
        });
    }
    for (auto& w : workers) w.join();
    auto state = load_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->folders.size(), static_cast<std::size_t>(threads * changes));
}

TEST_F(StateFileTest, OnlyARegularFileOfASaneSizeIsRead) {
    test::make_fifo(file);
    std::expected<State, CoreError> loaded;
    // The helper checks that load_state does not hang opening the FIFO.
    EXPECT_TRUE(test::returns_without_blocking_on(file, [&] { loaded = load_state(); }));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "io error: not a regular file");

    std::filesystem::remove(file);
    // One byte over the 16777216-byte (16 << 20) limit is refused.
    write_file(file, std::string((16 << 20) + 1, ' '));
    loaded = load_state();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "io error: file is larger than 16777216 bytes");
}

// A state.json kept elsewhere (a dotfiles folder) and linked: read there, and each save replaces that file, keeping
// the link. A link to anything but a regular file of this user is named in the error, and nothing is written.
TEST_F(StateFileTest, ALinkIsFollowedOnlyToARegularFileOfThisUser) {
    // The real file lives in another folder, with state.json as a link to it.
    const auto kept = dir / "dotfiles" / "zembra-state.json";
    write_file(kept, R"({"folders": ["/x"]})");
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(kept, file);
    ASSERT_EQ(load_state().value().folders, std::vector<std::string>{"/x"});
    ASSERT_TRUE(modify_state([](State& state) {
        state.folders.push_back("/y");
        return true;
    }));
    // After a save, state.json is still a link, and the change is found in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(load_state().value().folders, (std::vector<std::string>{"/x", "/y"}));
    EXPECT_THAT(read_file(kept), HasSubstr("\"/y\""));
    for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path()))
        EXPECT_EQ(entry.path(), kept);  // no temporary file left beside it

    const std::string refused =
        fmt::format("state file {} is a link that does not lead to a regular file of this user", file.string());
    const auto fifo = dir / "fifo";
    test::make_fifo(fifo);
    // Each target must give the same refusal, from both load_state and modify_state.
    std::vector<std::pair<const char*, std::filesystem::path>> targets = {
        {"missing", dir / "missing.json"}, {"a folder", dir / "dotfiles"}, {"a FIFO", fifo}};
    if (::geteuid() == 0) {
        // Only root can give a file to another user.
        const auto theirs = dir / "theirs.json";
        write_file(theirs, "{}");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        targets.emplace_back("another user's file", theirs);
    }
    for (const auto& [what, target] : targets) {
        SCOPED_TRACE(what);
        std::filesystem::remove(file);
        std::filesystem::create_symlink(target, file);
        std::expected<State, CoreError> loaded;
        EXPECT_TRUE(test::returns_without_blocking_on(fifo, [&] { loaded = load_state(); }));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().display(), refused);
        auto changed = modify_state([](State&) { return true; });
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().display(), refused);
        // A refused change leaves the link itself in place.
        EXPECT_TRUE(std::filesystem::is_symlink(file));
    }
}

// A lock file that cannot be locked is named, and the failure is the lock's, not a read's.
TEST_F(StateFileTest, ALockFileThatCannotBeLockedIsNamed) {
    const auto lock_file = dir / "home" / "state.json.lock";
    // A folder where the lock file should be fails with kind Lock, and the message names the path.
    std::filesystem::create_directories(lock_file);
    auto changed = modify_state([](State&) { return true; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, CoreError::Kind::Lock);
    EXPECT_EQ(changed.error().display(),
              fmt::format("cannot lock the local state: {} is a folder", lock_file.string()));

    std::filesystem::remove(lock_file);
    // A dangling link as the lock file is refused too, and the state file is never created.
    std::filesystem::create_symlink(dir / "nowhere", lock_file);
    changed = modify_state([](State&) { return true; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), fmt::format("cannot lock the local state: {} is a link", lock_file.string()));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Another program instance changing the file at the same time: it holds the lock while it writes, and this
// change waits for it and keeps both.
TEST_F(StateFileTest, ChangesOfAnotherInstanceAreNotLost) {
    ASSERT_TRUE(save_state(State{}));
    const auto ready = dir / "ready";
    const auto theirs = dir / "theirs.json";
    write_file(theirs, R"({"folders":["/theirs"],"last_backup":null,"last_restore":null,"resume":[],"excluded":[]})");
    // flock holds the lock on state.json.lock while the shell touches the ready file, sleeps one
    // second and copies theirs over state.json. A modify_state started after ready must wait for
    // the lock and then read their folders, giving "/theirs" before "/mine".
    const std::string command =
        fmt::format("flock '{}' sh -c \"touch '{}'; sleep 1; cp '{}' '{}'\"",
                    (dir / "home" / "state.json.lock").string(), ready.string(), theirs.string(), file.string());
    std::thread other([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
    // 6000 waits of 10 ms each give up to one minute.
    for (int i = 0; i < 6000 && !std::filesystem::exists(ready); ++i)  // a minute, for a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(ready));

    auto ok = modify_state([](State& state) {
        state.folders.push_back("/mine");
        return true;
    });
    other.join();
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(load_state().value().folders, (std::vector<std::string>{"/theirs", "/mine"}));
}

TEST_F(StateFileTest, ModifyWithoutChangeDoesNotWrite) {
    // Returning false means no save, so no file is created.
    ASSERT_TRUE(modify_state([](State&) { return false; }));
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace zembra
