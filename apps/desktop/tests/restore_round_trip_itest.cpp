// One whole move, as a new user would make it: a home folder with two repositories, git and shell configuration
// and SSH keys backed up, then restored through the commands into a second, empty home folder and compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/ranges.h>
#include <thread>

#include <fmt/format.h>

#include "job_host.hpp"
#include "restore_support.hpp"
#include "support/file_times.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/user_home.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/discover/discover.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/repo/capture.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra::shell::test {
namespace {

namespace fs = std::filesystem;
using zembra::test::EnvVar;
using zembra::test::git;
using zembra::test::read_file;
using zembra::test::write_file;

// What must come back of a repository: HEAD, its branch and refs, the index, the status, and every working-tree
// file with its bytes.
struct RepoState {
    std::string head;
    std::string branch;
    std::string refs;
    std::string index;
    std::string status;
    std::map<std::string, std::string> files;

    // The defaulted comparison checks all six members in order, so one EXPECT_EQ on two states
    // fails if any git query or any file's bytes differ.
    bool operator==(const RepoState&) const = default;
};

RepoState state_of(const fs::path& repo) {
    RepoState s;
    // Commit id that HEAD resolves to, so a restore that lost the unpushed commit gives a
    // different id.
    s.head = git(repo, {"rev-parse", "HEAD"});
    // Full ref name that HEAD points at, such as refs/heads/main, so a restore left on another
    // branch or detached compares unequal.
    s.branch = git(repo, {"symbolic-ref", "-q", "HEAD"});
    // One line per local branch and tag with its commit id; remote-tracking refs are not part of
    // the comparison.
    s.refs = git(repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"});
    // Mode, blob id and stage of every index entry, so a staged edit is compared by its content
    // and not only by its name.
    s.index = git(repo, {"ls-files", "-s"});
    // With all untracked files listed one by one, an untracked file inside a new folder shows as
    // itself and not as the folder.
    s.status = git(repo, {"status", "--porcelain=v1", "--untracked-files=all"});
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            // Keeps the iterator out of .git, so the map holds only working-tree files while the
            // git queries above cover what is inside .git.
            it.disable_recursion_pending();
            continue;
        }
        // Keys are paths relative to the repository, so the old and new locations compare equal;
        // directories are not recorded, so an empty directory makes no difference.
        if (it->is_regular_file()) s.files[it->path().lexically_relative(repo).string()] = read_file(it->path());
    }
    return s;
}

// The tests use JobFixture's members (dir, host, ok, call, wait_slot_free) directly.
class RestoreRoundTrip : public ::testing::Test, public JobFixture {
protected:
    // These initializers read dir, which works because base classes are built before members.
    fs::path old_home = dir / "old-home";
    fs::path new_home = dir / "new-home";
    fs::path remote = dir / "remote.git";
    EnvVar allow_file_remote{"ZEMBRA_TEST_ALLOW_FILE_REMOTE", "1"};

    // "app": cloned from a bare remote, with an unpushed commit, a staged, an unstaged and an untracked change.
    // "tool": no remote at all.
    void make_repositories() {
        const fs::path seed = dir / "seed";
        zembra::test::make_repo(seed);
        write_file(seed / "lib.c", "int lib;\n");
        git(seed, {"add", "."});
        git(seed, {"commit", "-q", "-m", "lib"});
        // The bare remote is created with main as its branch, so the push below gives it main and
        // the clone checks out main.
        git(dir.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
        git(seed, {"push", "-q", remote.string(), "main"});

        const fs::path app = old_home / "code/app";
        git(dir.path(), {"clone", "-q", "file://" + remote.string(), app.string()});
        write_file(app / "new.c", "int unpushed;\n");
        git(app, {"add", "new.c"});
        // After this commit app's main is one commit ahead of origin/main.
        git(app, {"commit", "-q", "-m", "not pushed yet"});
        write_file(app / "lib.c", "int lib = 1;\n");
        git(app, {"add", "lib.c"});
        write_file(app / "README", "edited, not staged\n");
        write_file(app / "notes.txt", "untracked\n");

        const fs::path tool = old_home / "code/tool";
        zembra::test::make_repo(tool);
        write_file(tool / "tool.sh", "echo tool\n");
        git(tool, {"add", "."});
        git(tool, {"commit", "-q", "-m", "tool"});
        write_file(tool / "scratch.txt", "untracked\n");
    }

    void make_configuration() {
        write_file(old_home / ".gitconfig", "[user]\n\tname = Someone\n");
        write_file(old_home / ".bashrc", "alias ll='ls -l'\n");
        write_file(old_home / ".ssh/id_ed25519", "PRIVATE KEY\n");
        write_file(old_home / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAA\n");
        write_file(old_home / ".ssh/config", "Host *\n");
        // Only the private key is narrowed here; after the restore all three SSH files are
        // expected to be 0600 and the folder 0700.
        fs::permissions(old_home / ".ssh/id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
    }
};

TEST_F(RestoreRoundTrip, AHomeFolderMovesToAnEmptyOne) {
    // Declared outside the block below so they outlive old_user, whose home setting ends with the
    // block.
    std::string code;
    RepoState app_before;
    RepoState tool_before;
    {
        // Scoped to the block, so the backup sees old_home as home and the restore later sees
        // new_home.
        zembra::test::UserHomeEnv old_user(old_home.string());
        make_repositories();
        make_configuration();
        app_before = state_of(old_home / "code/app");
        tool_before = state_of(old_home / "code/tool");
        // Backed up as the user does it: the folder added, scanned with configuration, every item ticked (the
        // folder itself, its two repositories, and the git, shell and SSH sets).
        ok("add_folder", fmt::format(R"({{"path":"{}"}})", (old_home / "code").string()));
        // The selection_id returned here is what toggle_item and start_backup refer to.
        const JsonValue scanned = ok("scan_selection", R"({"req":{"include_configs":true}})");
        const std::string selection = text_of(member(scanned, "selection_id"));
        std::vector<std::string> names;
        for (const JsonValue& item : std::get<JsonValue::Array>(member(scanned, "items").value)) {
            names.push_back(text_of(member(item, "name")));
            // Only unticked items are toggled, so items included by default cost no call.
            if (!flag_of(member(item, "included")))
                ok("toggle_item", fmt::format(R"({{"selection_id":"{}","key":"{}","included":true}})", selection,
                                              text_of(member(item, "key"))));
        }
        // On failure the message joins the names that were found, for example showing five items
        // when one set was missed.
        EXPECT_EQ(names.size(), 6u) << fmt::format("{}", fmt::join(names, ", "));
        ok("start_backup",
           fmt::format(R"({{"req":{{"selection_id":"{}","mode":"new","code":null,"force":false}}}})", selection));
        const Event backed_up = host.wait_closing();
        ASSERT_EQ(backed_up.name, "backup://done") << backed_up.payload;
        // The code needed by restore_open is read only from the done event's summary.
        code = text_of(member(member(parse_json(backed_up.payload), "summary"), "code"));
        // The slot is freed and the events are cleared, so the restore starts with no running job
        // and host.events() later holds only the restore's own events.
        wait_slot_free();
        host.clear();
    }

    // From here until the end of the test new_home is the home folder.
    zembra::test::UserHomeEnv new_user(new_home.string());
    fs::create_directories(new_home);
    const fs::path target = new_home / "restored";
    const auto open_session = [&] {
        return text_of(member(ok("restore_open", fmt::format(R"({{"code":"{}"}})", code)), "session_id"));
    };
    // fmt writes the bool as true or false, which is valid JSON in the options object.
    const auto options = [&](const std::string& session, const fs::path& into, bool allow_redirect) {
        return fmt::format(R"({{"session_id":"{}","options":{{"target_root":"{}","allow_redirect":{}}}}})", session,
                           into.string(), allow_redirect);
    };
    const std::string session = open_session();
    // The target is a subfolder of home and there is no consent to write outside it; both the
    // preview and the refused apply use these arguments.
    const std::string args = options(session, target, false);

    // Into the home folder itself the real locations lie inside the target: nothing goes outside it.
    const JsonValue into_home = ok("restore_preview", options(session, new_home, false));
    EXPECT_FALSE(flag_of(member(into_home, "needs_redirect_ack")));
    EXPECT_EQ(texts_of(member(into_home, "redirected_items")), std::vector<std::string>{});
    for (const JsonValue& item : std::get<JsonValue::Array>(member(into_home, "items").value))
        EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(member(item, "redirected_to").value))
            << text_of(member(item, "name"));

    const JsonValue preview = ok("restore_preview", args);
    EXPECT_EQ(number_of(member(member(preview, "repos"), "count")), 2u);
    // Into new_home/restored the repositories land under the target (app goes to restored/app),
    // but the configuration belongs in new_home, outside it.
    EXPECT_TRUE(flag_of(member(preview, "needs_redirect_ack")));
    EXPECT_THAT(texts_of(member(member(preview, "repos"), "lines")),
                ::testing::Contains(fmt::format("app  ->  {}", (target / "app").string())));
    // The real locations need the user's word.
    EXPECT_THAT(call("restore_apply", args), ::testing::StartsWith("err:this restore would write configs or history"));
    // The same session is retried with allow_redirect true; the refused apply above started no
    // job.
    ok("restore_apply", options(session, target, true));
    const Event closing = wait_restore_closing(host);
    ASSERT_EQ(closing.name, "restore://done") << closing.payload;
    const JsonValue report = member(parse_json(closing.payload), "report");
    EXPECT_EQ(text_of(member(report, "outcome")), "done") << closing.payload;
    EXPECT_EQ(number_of(member(report, "repos_not_processed")), 0u);
    // Every event of the repository phase, a rebuild's own lines too, names its step: the rebuilds before it of 2.
    std::vector<std::uint64_t> steps;
    bool rebuild_line = false;
    for (const Event& e : host.events()) {
        if (e.name != "restore://progress") continue;
        const JsonValue payload = parse_json(e.payload);
        if (text_of(member(payload, "phase")) != "repos") continue;
        // total_bytes is 2 for two repositories, and done_bytes counts the rebuilds already
        // finished.
        EXPECT_EQ(number_of(member(payload, "total_bytes")), 2u) << e.payload;
        steps.push_back(number_of(member(payload, "done_bytes")));
        // Becomes true once any repos-phase event's message does not start with "Rebuilding
        // repository", that is, once a rebuild's own lines appear.
        rebuild_line = rebuild_line || !text_of(member(payload, "message")).starts_with("Rebuilding repository");
    }
    EXPECT_TRUE(rebuild_line);
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::ranges::is_sorted(steps));
    // Example: the events for app report 0 and those for tool report 1, so done_bytes never
    // reaches 2 inside the phase.
    EXPECT_EQ(steps.front(), 0u);
    EXPECT_EQ(steps.back(), 1u);
    const JsonValue& repos = member(report, "repos");
    ASSERT_EQ(std::get<JsonValue::Array>(repos.value).size(), 2u);
    for (const JsonValue& repo : std::get<JsonValue::Array>(repos.value))
        EXPECT_EQ(text_of(member(repo, "status")), "restored") << text_of(member(repo, "summary"));

    EXPECT_EQ(state_of(target / "app"), app_before);
    EXPECT_EQ(state_of(target / "tool"), tool_before);
    EXPECT_EQ(read_file(new_home / ".gitconfig"), "[user]\n\tname = Someone\n");
    EXPECT_EQ(read_file(new_home / ".bashrc"), "alias ll='ls -l'\n");
    EXPECT_EQ(read_file(new_home / ".ssh/id_ed25519"), "PRIVATE KEY\n");
    // The folder and all three files are checked, including the two that were not narrowed in the
    // old home.
    EXPECT_EQ(zembra::test::permission_bits(new_home / ".ssh"), 0700u);
    for (const char* name : {"id_ed25519", "id_ed25519.pub", "config"})
        EXPECT_EQ(zembra::test::permission_bits(new_home / ".ssh" / name), 0600u) << name;
    // The SSH files are counted, never named; the lists name where the rest went; what the repository rebuild
    // made is no skip of the file restore.
    for (const JsonValue& line : std::get<JsonValue::Array>(member(report, "created").value))
        EXPECT_THAT(text_of(line), ::testing::Not(::testing::HasSubstr("id_ed25519")));
    EXPECT_THAT(texts_of(member(report, "created")), ::testing::Contains((new_home / ".gitconfig").string()));
    // The three SSH files appear as a single line counting 3 entries.
    EXPECT_THAT(texts_of(member(report, "created")), ::testing::Contains(::testing::EndsWith(" [SECRET]: 3 entries")));
    // The repositories were written by the rebuild, and this restore plans no skips.
    EXPECT_EQ(report_lines(member(report, "skipped_by_plan")), std::vector<std::string>{});
    expect_counts_match_lists(report);
    // The slot must be free before the second session opens.
    wait_slot_free();

    // Again over the first: both repository folders are moved aside, and counted and listed with their backup
    // names, as the preview said.
    host.clear();
    const std::string again = open_session();
    const JsonValue repos_again = member(ok("restore_preview", options(again, target, true)), "repos");
    EXPECT_EQ(number_of(member(repos_again, "will_rebuild")), 2u);
    // Both repository folders now exist in the target, so each is counted both as a rebuild and as
    // a move aside.
    EXPECT_EQ(number_of(member(repos_again, "will_move_aside")), 2u);
    ok("restore_apply", options(again, target, true));
    const Event second = wait_restore_closing(host);
    ASSERT_EQ(second.name, "restore://done") << second.payload;
    const JsonValue over = member(parse_json(second.payload), "report");
    expect_counts_match_lists(over);
    const JsonValue& moved = member(over, "backed_up");
    ASSERT_EQ(number_of(member(member(over, "counts"), "backed_up")), 2u) << second.payload;
    // The backed_up notes come in app then tool order; path is the original location and other is
    // where the old folder went.
    for (const auto& [i, name] : {std::pair{0, "app"}, std::pair{1, "tool"}}) {
        const JsonValue& note = std::get<JsonValue::Array>(moved.value).at(static_cast<std::size_t>(i));
        EXPECT_EQ(text_of(member(note, "path")), (target / name).string());
        const fs::path copy = text_of(member(note, "other"));
        EXPECT_TRUE(copy.filename().string().starts_with(std::string(name) + ".bak-")) << copy;
        // The moved-aside copy keeps its .git, so the first restore's repository survives beside
        // the new one.
        EXPECT_TRUE(fs::is_directory(copy / ".git")) << copy;
    }
    EXPECT_EQ(state_of(target / "app"), app_before);
    wait_slot_free();
}

TEST_F(RestoreRoundTrip, ExistingRepositoryFoldersAndACancelDuringARebuild) {
    std::vector<PackItem> items;
    for (const char* name : {"one", "two", "three"}) {
        zembra::test::make_repo(dir / "repos" / name);
        // Each repository's capture items join one list, and store_backup turns that list into a
        // single backup.
        for (PackItem& item : capture_repo_items(dir / "repos" / name, dir / "capture"))
            items.push_back(std::move(item));
    }
    const std::string code = store_backup(dir.path(), std::move(items));
    const fs::path target = dir / "target";
    // A user file in target/two makes that repository's folder already exist before any restore.
    write_file(target / "two/mine.txt", "already here");
    // extra is placed right after target_root inside options, so it must begin with a comma.
    const auto args = [&](const std::string& session, const std::string& extra) {
        return fmt::format(R"({{"session_id":"{}","options":{{"target_root":"{}"{}}}}})", session, target.string(),
                           extra);
    };
    const std::string session =
        text_of(member(ok("restore_open", fmt::format(R"({{"code":"{}"}})", code)), "session_id"));

    // The existing folder is a conflict of its own; under "stop" the apply is refused before the job starts.
    const JsonValue preview = ok("restore_preview", args(session, R"(,"item_policies":{"repos/two":"stop"})"));
    EXPECT_TRUE(flag_of(member(member(preview, "repos"), "has_conflicts")));
    // at(0) throws if no conflict is reported; the first one found must be for "two".
    const JsonValue& conflict = std::get<JsonValue::Array>(member(preview, "conflicts").value).at(0);
    EXPECT_EQ(text_of(member(conflict, "item")), "two");
    EXPECT_EQ(text_of(member(conflict, "key")), "repos/two");
    EXPECT_EQ(text_of(member(conflict, "example")), (target / "two").string());
    EXPECT_EQ(text_of(member(conflict, "policy")), "stop");
    EXPECT_EQ(call("restore_apply", args(session, R"(,"item_policies":{"repos/two":"stop"})")),
              fmt::format("err:stopped before writing anything: the repository folder {} already exists and the "
                          "policy for it is 'stop'",
                          (target / "two").string()));
    // The refused apply started no job.
    EXPECT_EQ(state->current_job.get(), nullptr);

    // Under "backup" it starts; a cancel while the second repository is rebuilt stops the phase there.
    host.on_event([&](const Event& e) {
        // The cancel is sent from inside the event hook when the second of three rebuilds is
        // announced.
        if (e.payload.find("Rebuilding repository 2 of 3") != std::string::npos) call("restore_cancel", "{}");
    });
    ok("restore_apply", args(session, ""));
    const Event closing = wait_restore_closing(host);
    // The hook is removed, so later events cannot send another cancel.
    host.on_event(nullptr);
    ASSERT_EQ(closing.name, "restore://done") << closing.payload;
    const JsonValue report = member(parse_json(closing.payload), "report");
    EXPECT_EQ(text_of(member(report, "outcome")), "interrupted");
    EXPECT_TRUE(flag_of(member(report, "interrupted")));
    const auto& repos = std::get<JsonValue::Array>(member(report, "repos").value);
    ASSERT_EQ(repos.size(), 2u);
    EXPECT_EQ(text_of(member(repos[0], "status")), "restored");
    EXPECT_EQ(text_of(member(repos[1], "status")), "interrupted");
    // One repository was restored, one was interrupted and one was never reached: the three
    // captured are accounted for as 2 listed plus 1 not processed.
    EXPECT_EQ(number_of(member(report, "repos_not_processed")), 1u);
    // The interrupted rebuild of "two" left the user's own file in place with its bytes.
    EXPECT_EQ(read_file(target / "two/mine.txt"), "already here");
    wait_slot_free();
}

}  // namespace
}  // namespace zembra::shell::test
