// Remembered folders, the scan and the ticks of a selection, through the dispatcher against real repositories.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "job_host.hpp"
#include "support/git_fixture.hpp"
#include "zembra/home/home.hpp"
#include "zembra/state/state.hpp"

namespace zembra::shell::test {
namespace {

using zembra::test::write_file;

// Wraps the path in double quotes to make a JSON string with no escaping at all; tests whose paths
// hold characters JSON must escape use json_text instead.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The text as a JSON string, escapes and all.
std::string json_text(std::string_view text) {
    // A compact JsonWriter holding a single string; finish returns a result whose value() is taken
    // without checking it first.
    JsonWriter w(JsonWriter::Style::Compact);
    w.string(text);
    return w.finish().value();
}

// The path member of each row of a folder list, in list order; std::get throws bad_variant_access
// when the value is not an array, which fails the test instead of yielding an empty list.
std::vector<std::string> folder_paths(const JsonValue& list) {
    std::vector<std::string> out;
    for (const auto& row : std::get<JsonValue::Array>(list.value)) out.push_back(text_of(member(row, "path")));
    return out;
}

// The scanned item of the key.
const JsonValue* scanned_item(const JsonValue& result, std::string_view key) {
    // Linear search through the result's items array; the returned pointer points into result and
    // is valid only while result lives.
    for (const auto& item : std::get<JsonValue::Array>(member(result, "items").value)) {
        if (text_of(member(item, "key")) == key) return &item;
    }
    // No item has the key; tests that ASSERT on the pointer stop here, while those that
    // dereference it directly rely on the item being there.
    return nullptr;
}

// Like texts_of in the restore support header, but a non-array throws instead of giving an empty
// list.
std::vector<std::string> texts(const JsonValue& list) {
    std::vector<std::string> out;
    for (const auto& v : std::get<JsonValue::Array>(list.value)) out.push_back(text_of(v));
    return out;
}

// JobFixture supplies the temporary dir, app_home and the ok/call helpers used by every test
// below.
class FolderCommandsTest : public ::testing::Test, public JobFixture {};

// Three spellings are added: padded with spaces, ending in /./, and a differently cased name. The
// first two collapse to one entry, while the differently cased folder is a second entry because
// both folders exist side by side on disk.
TEST_F(FolderCommandsTest, AddKeepsOneSpellingOfAFolderAndRemoveFindsItByAnother) {
    const auto work = dir / "work";
    const auto other = dir / "Work";  // another folder where letter case tells names apart
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(other);
    write_file(dir / "file.txt", "x");

    // Surrounding spaces are trimmed, so the stored path is exactly work.
    EXPECT_EQ(folder_paths(ok("add_folder", fmt::format(R"({{"path":"  {}  "}})", work.string()))),
              std::vector<std::string>{work.string()});
    // The trailing /./ normalises to work, which is already remembered, so the list is unchanged.
    EXPECT_EQ(folder_paths(ok("add_folder", fmt::format(R"({{"path":"{}/./"}})", work.string()))),
              std::vector<std::string>{work.string()});
    EXPECT_EQ(folder_paths(ok("add_folder", fmt::format(R"({{"path":{}}})", quoted(other)))),
              (std::vector<std::string>{work.string(), other.string()}));

    // A path that is blank after trimming counts as no folder at all.
    EXPECT_EQ(call("add_folder", R"({"path":"  "})"), "err:no folder given");
    EXPECT_EQ(call("add_folder", R"({"path":"rel/dir\u0007"})"),
              "err:rel/dir\\u{7} is not an absolute path; give the full path of the folder");
    // An existing path that is a file, not a directory, is refused.
    EXPECT_EQ(call("add_folder", fmt::format(R"({{"path":{}}})", quoted(dir / "file.txt"))),
              fmt::format("err:{} is not a folder", (dir / "file.txt").string()));

    // Removing a folder that was never remembered is not an error; the list comes back as it was.
    EXPECT_EQ(folder_paths(ok("remove_folder", fmt::format(R"({{"path":"{}"}})", (dir / "elsewhere").string()))),
              (std::vector<std::string>{work.string(), other.string()}));
    // The trailing slash is normalised away, so Work/ finds and removes the Work entry only.
    EXPECT_EQ(folder_paths(ok("remove_folder", fmt::format(R"({{"path":"{}/"}})", other.string()))),
              std::vector<std::string>{work.string()});

    // No backup yet: every row without a time; a folder gone from disk is listed as missing.
    std::filesystem::remove(work);
    // work is gone from disk but still remembered, so it remains the first row.
    const JsonValue listed = ok("list_remembered_folders");
    const auto& row = std::get<JsonValue::Array>(listed.value).at(0);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(member(row, "last_backup").value));
    EXPECT_FALSE(flag_of(member(row, "exists")));
}

// A state.json that does not parse makes add_folder fail, and the file keeps its broken bytes
// instead of being replaced by a fresh state.
TEST_F(FolderCommandsTest, AnUnreadableStateIsReportedAndLeftAlone) {
    write_file(app_home / "state.json", "{not json");
    const std::string answer = call("add_folder", fmt::format(R"({{"path":{}}})", quoted(dir.path())));
    EXPECT_TRUE(answer.starts_with("err:cannot read the local state: ")) << answer;
    EXPECT_EQ(zembra::test::read_file(app_home / "state.json"), "{not json");
}

// A state.json kept elsewhere and linked is used where it lies; a lock file that cannot be locked is named as the
// lock's problem, not as an unreadable state.
TEST_F(FolderCommandsTest, ALinkedStateIsUsedAndALockProblemIsNamedAsOne) {
    const auto kept = dir / "dotfiles/state.json";
    write_file(kept, "{}");
    std::filesystem::create_directories(app_home);
    // state.json becomes a symlink to a file outside app_home.
    std::filesystem::create_symlink(kept, app_home / "state.json");
    EXPECT_EQ(folder_paths(ok("add_folder", fmt::format(R"({{"path":{}}})", quoted(dir.path())))),
              std::vector<std::string>{dir.path().string()});
    EXPECT_EQ(folder_paths(ok("list_remembered_folders")), std::vector<std::string>{dir.path().string()});
    // The link is still a link after a write, so the state was saved without replacing it with a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(app_home / "state.json"));

    // Any lock file left by the calls above is removed, and a directory is put at that path so the
    // lock cannot be taken.
    std::filesystem::remove(app_home / "state.json.lock");
    std::filesystem::create_directories(app_home / "state.json.lock");
    // The error names the lock path and says it is a folder, rather than reporting the state as
    // unreadable.
    EXPECT_EQ(call("add_folder", fmt::format(R"({{"path":{}}})", quoted(dir / "dotfiles"))),
              fmt::format("err:cannot lock the local state: {} is a folder", (app_home / "state.json.lock").string()));
}

// Every scan in these tests starts from one remembered folder, work, holding a git repository app
// and a plain notes folder, plus a git config and a Claude history file under home.
class ScanTest : public ::testing::Test, public JobFixture {
protected:
    // Runs after JobFixture is constructed, so dir, home and the helpers are ready; the add_folder
    // call records work in the state.
    ScanTest() {
        zembra::test::make_repo(work / "app");
        write_file(work / "notes" / "todo.md", "todo");
        write_file(home / ".gitconfig", "[user]\n\tname = Someone\n");
        write_file(home / ".claude" / "projects" / "p" / "chat.jsonl", "{}\n");
        ok("add_folder", fmt::format(R"({{"path":{}}})", quoted(work)));
    }

    // Initialised before the constructor body runs, and after the JobFixture base whose dir it
    // uses.
    std::filesystem::path work = dir / "work";
};

// Configurations are asked for and history is not, so the history item is found but left unticked.
TEST_F(ScanTest, ScansRepositoriesConfigurationAndHistoryAndKeepsTicks) {
    const JsonValue result = ok("scan_selection", R"({"req":{"include_configs":true}})");
    const std::string selection = text_of(member(result, "selection_id"));
    // The first scan of a fresh fixture is numbered sel-1.
    EXPECT_EQ(selection, "sel-1");

    const auto* folder = scanned_item(result, "folder:" + work.string());
    const auto* repo = scanned_item(result, "repo:" + (work / "app").string());
    const auto* git = scanned_item(result, "config:git");
    const auto* history = scanned_item(result, "history:claude");
    // ASSERT stops here, before any of the four pointers is dereferenced.
    ASSERT_TRUE(folder && repo && git && history);
    EXPECT_EQ(text_of(member(*repo, "kind")), "repo");
    EXPECT_EQ(text_of(member(*git, "kind")), "config");
    EXPECT_TRUE(flag_of(member(*folder, "included")));
    EXPECT_FALSE(flag_of(member(*history, "included")));
    EXPECT_TRUE(flag_of(member(member(result, "history"), "found")));
    EXPECT_FALSE(flag_of(member(member(result, "history"), "included")));
    // No extension list here: the scan says why.
    ASSERT_EQ(texts(member(result, "warnings")).size(), 1u);
    EXPECT_TRUE(texts(member(result, "warnings"))[0].starts_with("Extension lists not captured: "));
    // The repository was captured into this process's work folder.
    EXPECT_TRUE(std::filesystem::exists(repos_work_dir()));

    // toggle_item accepts the bare key git and ticks config:git, and a successful toggle comes
    // back with no warnings.
    const JsonValue toggled =
        ok("toggle_item", fmt::format(R"({{"selection_id":"{}","key":"git","included":false}})", selection));
    EXPECT_FALSE(flag_of(member(*scanned_item(toggled, "config:git"), "included")));
    EXPECT_TRUE(texts(member(toggled, "warnings")).empty());
    // Ticking history does not change the item count, since history:claude was already one of the
    // items.
    const JsonValue with_history =
        ok("set_history", fmt::format(R"({{"selection_id":"{}","included":true}})", selection));
    EXPECT_TRUE(flag_of(member(member(with_history, "history"), "included")));
    EXPECT_EQ(number_of(member(member(with_history, "totals"), "items")),
              number_of(member(member(result, "totals"), "items")));

    EXPECT_EQ(
        call("toggle_item", fmt::format(R"({{"selection_id":"{}","key":"nothing\t","included":true}})", selection)),
        "err:no item matches nothing\\u{9}");
    // sel-0 was never issued, so it gets the same answer as a dropped selection.
    EXPECT_EQ(call("set_history", R"({"selection_id":"sel-0","included":true})"),
              "err:this selection is no longer available; scan again");

    // A second scan drops the first selection.
    ok("scan_selection", R"({"req":{}})");
    // The second scan made sel-1 stale, so a toggle on it is refused.
    EXPECT_EQ(call("toggle_item", fmt::format(R"({{"selection_id":"{}","key":"git","included":true}})", selection)),
              "err:this selection is no longer available; scan again");
}

TEST_F(ScanTest, IncludesExcludesAndRememberedLeftOutKeys) {
    // Remembered left-out keys: the folder (present) and a configuration set that is not looked for.
    ASSERT_TRUE(modify_state([&](State& saved) {
        // Three remembered left-out keys: the folder, which exists, a configuration set that does
        // not exist, and the history item.
        saved.excluded = {"folder:" + work.string(), "config:zed", "history:claude"};
        return true;
    }));
    // History is asked for, yet the remembered key keeps it unticked; with configurations not
    // looked for, the absent config:zed draws no warning.
    JsonValue result = ok("scan_selection", R"({"req":{"include_history":true}})");
    EXPECT_FALSE(flag_of(member(*scanned_item(result, "folder:" + work.string()), "included")));
    EXPECT_FALSE(flag_of(member(*scanned_item(result, "history:claude"), "included")));
    EXPECT_TRUE(texts(member(result, "warnings")).empty());

    // The includes entry 1 ticks the folder again despite its remembered key, and the excludes
    // entry 2 leaves the repository out. With configurations looked for, the absent config:zed now
    // draws a warning, which comes last.
    result = ok("scan_selection", R"({"req":{"include_configs":true,"includes":["1"],"excludes":["2"]}})");
    EXPECT_TRUE(flag_of(member(*scanned_item(result, "folder:" + work.string()), "included")));
    EXPECT_FALSE(flag_of(member(*scanned_item(result, "repo:" + (work / "app").string()), "included")));
    EXPECT_EQ(texts(member(result, "warnings")).back(),
              "The remembered left-out item config:zed is no longer present.");

    // Every entry that matches nothing is named in one error, in the order given: 0,
    // folder:/nowhere and 99. config:zed is not among them.
    EXPECT_EQ(call("scan_selection", R"({"req":{"includes":["0","config:zed"],"excludes":["folder:/nowhere","99"]}})"),
              "err:no item matches 0, folder:/nowhere, 99");
    // reset_excluded drops the remembered keys, so the folder is ticked and config:zed is no
    // longer warned about.
    result = ok("scan_selection", R"({"req":{"reset_excluded":true}})");
    EXPECT_TRUE(flag_of(member(*scanned_item(result, "folder:" + work.string()), "included")));
    EXPECT_TRUE(texts(member(result, "warnings")).empty());
}

// An item is read under one name: a repository by its folder name, its facts and the folder's note on it as
// information. Uncommitted files alone make no secret of a repository; a file named like a credential does.
TEST_F(ScanTest, RepositoriesAreNamedOnceAndSecretOnlyWithACredentialFile) {
    // A file that is not committed, to check that uncommitted changes alone do not mark the
    // repository secret.
    write_file(work / "app" / "draft.txt", "not yet committed");
    JsonValue result = ok("scan_selection", R"({"req":{"include_configs":true}})");
    const auto* repo = scanned_item(result, "repo:" + (work / "app").string());
    const auto* folder = scanned_item(result, "folder:" + work.string());
    ASSERT_TRUE(repo && folder);
    // The display name is the repository's folder name, not its full path.
    EXPECT_EQ(text_of(member(*repo, "name")), "app");
    EXPECT_FALSE(flag_of(member(*repo, "secret")));
    const auto repo_info = texts(member(*repo, "info"));
    ASSERT_EQ(repo_info.size(), 2u);
    EXPECT_TRUE(repo_info[0].starts_with("repo: no remote, branch ")) << repo_info[0];
    EXPECT_EQ(repo_info[1], "1 changed/untracked files, 0 ignored; unpushed commits: yes (full bundle)");
    // The folder reports that it skipped the nested repository, once, as information and not as a
    // warning.
    const std::string note = "skipped app (stored as a separate repo item)";
    EXPECT_EQ(std::ranges::count(texts(member(*folder, "warnings")), note), 0);
    EXPECT_EQ(std::ranges::count(texts(member(*folder, "info")), note), 1);
    EXPECT_EQ(text_of(member(*scanned_item(result, "config:git"), "name")), "Git configuration");

    // A file named like a credential makes the repository secret, and the changed-file count rises
    // from 1 to 2 with SECRET added.
    write_file(work / "app" / ".env", "TOKEN=x");
    result = ok("scan_selection", R"({"req":{}})");
    repo = scanned_item(result, "repo:" + (work / "app").string());
    EXPECT_TRUE(flag_of(member(*repo, "secret")));
    EXPECT_EQ(texts(member(*repo, "info")).at(1),
              "2 changed/untracked files, 0 ignored (SECRET); unpushed commits: yes (full bundle)");
}

// Keys are identities: a folder whose name the display escapes gets the same raw key back from the page, which
// ticks it, leaves it out of a backup and finds it again at the next scan. Only the name is escaped.
TEST_F(ScanTest, KeysOfNamesTheDisplayEscapesComeBackAsTheyWent) {
    const std::pair<std::string, std::string> names[] = {
        {"my\u00A0project", "my\\u{A0}project"},
        {"tab\there", "tab\\u{9}here"},
        {"zero\u200Bwidth", "zero\\u{200B}width"},
        {"snow\u2603", "snow\\u{2603}"},
    };
    std::vector<std::string> folders;
    for (const auto& [raw, shown] : names) {
        write_file(dir / raw / "a.txt", "a");
        // json_text is needed here because a raw tab is not allowed inside a JSON string.
        folders.push_back(json_text((dir / raw).string()));
    }
    const JsonValue result =
        ok("scan_selection", fmt::format(R"({{"req":{{"folders":[{}]}}}})", fmt::join(folders, ",")));
    const std::string selection = text_of(member(result, "selection_id"));
    for (const auto& [raw, shown] : names) {
        // The key is built from the raw path, while only the display name is compared against the
        // escaped form.
        const std::string key = "folder:" + (dir / raw).string();
        const JsonValue* item = scanned_item(result, key);
        ASSERT_TRUE(item) << shown;
        EXPECT_EQ(text_of(member(*item, "name")), shown);
        // The page sends back the raw key, JSON-escaped, and the toggle finds the item under that
        // key.
        const JsonValue toggled = ok("toggle_item", fmt::format(R"({{"selection_id":"{}","key":{},"included":false}})",
                                                                selection, json_text(key)));
        EXPECT_FALSE(flag_of(member(*scanned_item(toggled, key), "included"))) << shown;
    }
    // Left out by the key the page sent, and found again under it.
    ASSERT_TRUE(modify_state([&](State& saved) {
        // The remembered key is the raw path of the non-breaking-space folder.
        saved.excluded = {"folder:" + (dir / names[0].first).string()};
        return true;
    }));
    const JsonValue again =
        ok("scan_selection", fmt::format(R"({{"req":{{"folders":[{}]}}}})", fmt::join(folders, ",")));
    EXPECT_FALSE(flag_of(member(*scanned_item(again, "folder:" + (dir / names[0].first).string()), "included")));
    // No warning, so the remembered raw key matched an item that is present.
    EXPECT_TRUE(texts(member(again, "warnings")).empty());
}

TEST_F(ScanTest, FoldersAreCheckedAndForgotten) {
    // A relative folder is refused before anything is read from disk.
    EXPECT_EQ(call("scan_selection", R"({"req":{"folders":["relative"]}})"),
              "err:relative is not an absolute path; give the full path of the folder");
    EXPECT_EQ(call("scan_selection", R"({"req":{"folders":["/no/such/folder"]}})"),
              "err:/no/such/folder is gone or not a folder");
    // Forgetting the only remembered folder leaves nothing to scan.
    EXPECT_EQ(call("scan_selection", fmt::format(R"({{"req":{{"forgets":[{}]}}}})", quoted(work))),
              "err:no folders given and none remembered; add a folder first");
    // The forget is saved even though the scan itself failed.
    EXPECT_TRUE(load_state().value().folders.empty());
}

// Holding scan_lock makes both scans wait. Waiting on scan_generation ensures each call has
// registered before the next starts, so the first is certainly the older one.
TEST_F(ScanTest, TheLatestOfWaitingScansWinsAndStartWaitsForTheScan) {
    std::future<std::string> first;
    std::future<std::string> second;
    {
        // Scans wait for the running one; meanwhile two more are asked for.
        std::lock_guard running(state->scan_lock);
        first = std::async(std::launch::async, [&] { return call("scan_selection", R"({"req":{}})"); });
        while (state->scan_generation.load() < 1) std::this_thread::yield();
        second = std::async(std::launch::async, [&] { return call("scan_selection", R"({"req":{}})"); });
        while (state->scan_generation.load() < 2) std::this_thread::yield();
    }
    // The older waiting scan is dropped in favour of the newer one and never runs.
    EXPECT_EQ(first.get(), "err:superseded");
    const std::string answer = second.get();
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;
    const std::string id = text_of(member(parse_json(std::string_view(answer).substr(3)), "selection_id"));
    // The superseded scan left no selection behind.
    EXPECT_EQ(state->selections.get().size(), 1u);

    // A backup is refused while a scan runs, and gives the slot back.
    state->scanning.store(true);
    EXPECT_EQ(call("start_backup", fmt::format(R"({{"req":{{"selection_id":"{}","mode":"new"}}}})", id)),
              "err:a scan is still running; wait for it to finish");
    // The refused backup did not keep the job slot.
    EXPECT_FALSE(state->current_job.get());
    state->scanning.store(false);

    // And a scan is refused while a job holds the slot, leaving the selection and its captures alone.
    auto job = begin_job(*state, "delete", std::nullopt).value();
    EXPECT_EQ(call("scan_selection", R"({"req":{}})"),
              "err:a job is running; wait for it to finish before scanning again");
    EXPECT_EQ(state->selections.get().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(repos_work_dir()));
    // Releases the slot so later tests and fixture teardown find it free.
    finish_job(*state, job);
}

}  // namespace
}  // namespace zembra::shell::test
