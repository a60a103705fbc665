// The restore commands and job through the dispatcher: backups made in the test and stored on the local backup
// server, opened with their code, previewed, applied into temporary folders, cancelled at every phase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "job_host.hpp"
#include "restore_support.hpp"
#include "support/file_times.hpp"
#include "support/git_fixture.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/shell/shutdown.hpp"
#include "zembra/state/state.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra::shell::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zembra::test::EnvVar;
using zembra::test::read_file;
using zembra::test::write_file;

// Counts the entries of a JSON array, and gives 0 for a value of any other kind, so a missing or
// wrongly typed list reads as empty instead of throwing.
std::size_t size_of(const JsonValue& list) {
    const auto* items = std::get_if<JsonValue::Array>(&list.value);
    return items ? items->size() : 0;
}

// Unlike size_of this throws: std::get throws when the value is not an array, and vector::at
// throws when the index is past the end. Tests check the size with ASSERT before indexing.
const JsonValue& at(const JsonValue& list, std::size_t i) { return std::get<JsonValue::Array>(list.value).at(i); }

// The staging folders of this user's staging root.
std::vector<fs::path> staging_folders() {
    // Collects every entry of the staging root whose file name starts with the staging prefix. A
    // missing root or a read error ends the loop with what was found so far, so a root that does
    // not exist yields an empty list, which the tests read as "no staging folder left".
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(staging_root_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(std::string(staging_dir_prefix))) found.push_back(it->path());
    return found;
}

// Members used below but not declared here, such as dir, state, host, server and home, are reached
// through JobFixture. The fields below start in declaration order, after the bases, so each path
// can be built from dir.
class RestoreJobs : public ::testing::Test, public JobFixture {
protected:
    fs::path src = dir / "src";
    fs::path keys_dir = dir / "keys";
    fs::path ext_dir = dir / "ext";
    fs::path target = dir / "target";
    fs::path bin = dir / "bin";
    fs::path installs = dir / "installs.txt";
    // Puts bin first on PATH, so the script that fake_code writes to bin/code is the "code" the
    // installer finds. The system folders stay on PATH for the commands that script runs.
    EnvVar path_var{"PATH", bin.string() + ":/usr/bin:/bin"};
    // The staging root lies in the runtime folder: a private one per test keeps parallel tests' folders apart.
    fs::path runtime = dir / "runtime";
    // XDG_RUNTIME_DIR is pointed at the per-test runtime folder, so staging_root_dir() and
    // staging_folders() only ever see this test's staging folders.
    EnvVar runtime_var{"XDG_RUNTIME_DIR", runtime.string()};

    // The file sizes feed the totals checked later: "alpha" is 5 bytes, "bravo!" 6, "PRIVATE" 7
    // and "html\n" 5. The third line of vscode.txt is not a publisher.name id, so it is dropped
    // and reported in a note.
    RestoreJobs() {
        fs::create_directories(runtime);
        // perms::owner_all with the default replace option leaves the folder at mode 0700:
        // readable, writable and searchable by the owner only.
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(bin);
        write_file(src / "a.txt", "alpha");
        write_file(src / "sub/b.txt", "bravo!");
        write_file(keys_dir / "id_test", "PRIVATE");
        write_file(ext_dir / "vscode.txt", "ms-python.python@2024.1.0\nGitHub.Copilot@1.0.0\nnot-an-id\n");
        write_file(ext_dir / "zed.txt", "html\n");
    }
    // Waits until the job slot is free, so no restore started by a test is still running when the
    // fixture's folders and environment are torn down.
    ~RestoreJobs() override { wait_slot_free(); }

    // restores.with hands the callback the session map and returns whatever the callback returns.
    // Here that is the number of open sessions.
    std::size_t session_count() {
        return state->restores.with([](std::map<std::string, RestoreSession>& s) { return s.size(); });
    }
    // map::at throws for an unknown id, so this is only called right after open_session, before
    // anything can drop the session.
    fs::path staging_of(const std::string& session) {
        return state->restores.with(
            [&](std::map<std::string, RestoreSession>& s) { return s.at(session).staging_dir(); });
    }

    // Stores a backup of the items on the local test server and returns its code, which is what
    // restore_open is given.
    std::string make_backup(std::vector<PackItem> items) { return store_backup(dir.path(), std::move(items)); }

    PackItem folder(const fs::path& path, std::string name, bool secret = false) {
        // EXPECT_TRUE records a failed scan and lets the test go on. The secret flag is set after
        // the scan, so the scan options never see it.
        auto item = folder_item(path, std::move(name), default_scan_options());
        EXPECT_TRUE(item);
        item->secret = secret;
        return std::move(*item);
    }

    // A backup of the folder "work", the secret folder "keys" and the extension lists.
    std::string standard_backup() {
        // Item order matters: tests index the summary rows as work = 0, keys = 1 and extensions =
        // 2. Marking the extension lists as kind "config" sends them to the extension installer
        // rather than to files below the target, as the apply test checks.
        std::vector<PackItem> items;
        items.push_back(folder(src, "work"));
        items.push_back(folder(keys_dir, "keys", true));
        PackItem ext = folder(ext_dir, "configs/extensions");
        ext.kind = "config";
        items.push_back(std::move(ext));
        return make_backup(std::move(items));
    }

    JsonValue open(const std::string& code) {
        // Sends a fixed job_id of "page-1", which open echoes in its answer and in every progress
        // event. Doubled braces in the fmt pattern print as literal braces.
        return ok("restore_open", fmt::format(R"({{"code":"{}","job_id":"page-1"}})", code));
    }
    std::string open_session(const std::string& code) { return text_of(member(open(code), "session_id")); }

    // extra is a raw JSON fragment added after target_root with a comma. For example,
    // options("rs-1", "/t", R"("on_conflict":"skip")") gives
    // {"session_id":"rs-1","options":{"target_root":"/t","on_conflict":"skip"}}. The path goes in
    // as it is, and JSON escapes inside it are decoded by the parser.
    static std::string options(const std::string& session, const fs::path& to, const std::string& extra = "") {
        return fmt::format(R"({{"session_id":"{}","options":{{"target_root":"{}"{}}}}})", session, to.string(),
                           extra.empty() ? "" : "," + extra);
    }

    Event wait_restore_closing() { return test::wait_restore_closing(host); }

    // Applies and waits for the report.
    JsonValue apply_report(const std::string& session, const std::string& extra = "") {
        // restore_apply answers at once with a "job-" id while the restore runs as a background
        // job. Its result only arrives in the closing event.
        const JsonValue started = ok("restore_apply", options(session, target, extra));
        EXPECT_THAT(text_of(member(started, "job_id")), StartsWith("job-"));
        const Event closing = wait_restore_closing();
        EXPECT_EQ(closing.name, "restore://done") << closing.payload;
        // Frees the slot before returning, so a following open or apply in the same test does not
        // meet the "another job is already running" refusal.
        wait_slot_free();
        // If the job closed with anything other than done, the failure is already recorded, and a
        // default JsonValue comes back in place of a report.
        return closing.name == "restore://done" ? member(parse_json(closing.payload), "report") : JsonValue{};
    }

    // A VS Code tool that records each install; `extra` runs before it exits.
    void fake_code(const std::string& extra = "exit 0") {
        // The script appends its arguments to installs.txt and then runs extra. That file
        // therefore exists only if the tool was invoked at least once, and it holds one line per
        // invocation.
        zembra::test::write_script(bin / "code", fmt::format("echo \"$*\" >> '{}'\n{}\n", installs.string(), extra));
    }
};

TEST_F(RestoreJobs, OpenRefusesBadCodesAndLeavesNothingBehind) {
    const std::string code = standard_backup();
    // One open leaves exactly one session and one staging folder. The checks below show a later
    // failing open still removes them.
    const std::string first = open_session(code);
    ASSERT_EQ(staging_folders().size(), 1u);

    // A bad code has already discarded the session opened before it.
    EXPECT_EQ(call("restore_open", R"({"code":"0000-0000-0000-000U"})"),
              "err:that is not a valid code: the code contains a character that is not allowed");
    // The bad code is refused only after the earlier session has been dropped, so no session and
    // no staging folder remain.
    EXPECT_TRUE((session_count() == 0));
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(call("restore_preview", options(first, target)),
              "err:this restore session is no longer available; enter the code again");

    // A well-formed code the server does not know.
    EXPECT_EQ(call("restore_open", R"({"code":"0000 0000 0000 0000"})"),
              "err:no backup found for this code (check for typos)");
    EXPECT_TRUE(staging_folders().empty());
    // A failed open releases the job slot it used for the download.
    EXPECT_EQ(state->current_job.get(), nullptr);
}

TEST_F(RestoreJobs, OpenSummarisesTheBackupAndMarksItUsed) {
    const std::string code = standard_backup();
    const JsonValue opened = open(code);
    EXPECT_EQ(text_of(member(opened, "job_id")), "page-1");
    const JsonValue& summary = member(opened, "summary");
    // Five files in all: a.txt and sub/b.txt from work, id_test from keys, and the two extension
    // lists.
    EXPECT_EQ(number_of(member(summary, "total_files")), 5u);
    // 5 + 6 + 7 + the size of vscode.txt + 5. Only vscode.txt is measured, since its three lines
    // are not counted here.
    EXPECT_EQ(number_of(member(summary, "total_bytes")), 5u + 6u + 7u + fs::file_size(ext_dir / "vscode.txt") + 5u);
    EXPECT_EQ(text_of(member(summary, "source_os")), "linux");
    ASSERT_EQ(size_of(member(summary, "items")), 3u);
    EXPECT_EQ(text_of(member(at(member(summary, "items"), 1), "name")), "keys");
    EXPECT_TRUE(flag_of(member(at(member(summary, "items"), 1), "secret")));
    EXPECT_TRUE(texts_of(member(summary, "warnings")).empty());
    // A successful mark on the server records last_restore in the saved state. The failing-touch
    // test shows it is left unset otherwise.
    EXPECT_TRUE(load_state().value().last_restore.has_value());

    // The page first hears "verifying", and the last download event reports the whole.
    const auto events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_THAT(events.front().payload, HasSubstr(R"("phase":"verifying")"));
    EXPECT_THAT(events.front().payload, HasSubstr(R"("job_id":"page-1")"));
    const JsonValue last = parse_json(events.back().payload);
    EXPECT_EQ(text_of(member(last, "phase")), "downloading");
    EXPECT_EQ(number_of(member(last, "done_bytes")), number_of(member(last, "total_bytes")));

    // A second open replaces the first: one session, one staging folder.
    open(code);
    EXPECT_EQ(session_count(), 1u);
    EXPECT_EQ(staging_folders().size(), 1u);
}

TEST_F(RestoreJobs, AFailedTouchIsAWarningAndLeavesTheStateAlone) {
    const std::string code = standard_backup();
    // The server answers the Touch route with a 403. The open still succeeds and turns that
    // failure into a single summary warning.
    server.script(test_server::Route::Touch, test_server::Fault::error(403, "forbidden", "no"));
    const JsonValue opened = open(code);
    const auto warnings = texts_of(member(member(opened, "summary"), "warnings"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], StartsWith("Could not mark the backup as used on the server: "));
    // A failed touch leaves last_restore unset, unlike the successful open above.
    EXPECT_FALSE(load_state().value().last_restore.has_value());
    EXPECT_EQ(session_count(), 1u);
}

TEST_F(RestoreJobs, ABackupInTheSlotRefusesOpenAndApplyAndLeavesTheSessionsAlone) {
    const std::string code = standard_backup();
    const std::string session = open_session(code);
    // begin_job takes the job slot directly for a "backup". Both restore_open and restore_apply
    // then get the same busy refusal, which names the running job's kind.
    const auto backup = begin_job(*state, "backup", std::nullopt).value();
    const std::string busy = "err:another job is already running (backup). Wait for it to finish or cancel it first.";
    EXPECT_EQ(call("restore_open", fmt::format(R"({{"code":"{}"}})", code)), busy);
    EXPECT_EQ(call("restore_apply", options(session, target)), busy);
    // A cancel without an id leaves the backup running and drops the opened sessions.
    EXPECT_EQ(session_count(), 1u);
    EXPECT_EQ(call("restore_cancel", "{}"), "ok:null");
    // The backup's cancel flag stays false: a cancel with no id stops no job it does not own. It
    // still drops every restore session and staging folder.
    EXPECT_FALSE(backup->cancel->load());
    EXPECT_EQ(session_count(), 0u);
    EXPECT_TRUE(staging_folders().empty());
    // Frees the slot that begin_job took.
    finish_job(*state, backup);
}

TEST_F(RestoreJobs, OptionsAreCheckedWithTheirOwnTexts) {
    const std::string session = open_session(standard_backup());
    // Each case pairs the arguments with the error text the preview must give after "err:". In "
    // \\t " the JSON escape decodes to a tab, so the target is spaces and a tab, which trims to
    // empty and asks for a folder. Item names are matched exactly, so "WORK" finds nothing, and a
    // policy text is echoed back with its quote still escaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"session_id":"rs-99","options":{"target_root":"/tmp/x"}})",
         "this restore session is no longer available; enter the code again"},
        {options(session, "  \\t "), "choose a target folder"},
        {options(session, "relative/dir"),
         "relative/dir is not an absolute path; give the full path of the target folder"},
        {options(session, target, R"("on_conflict":"over\"write")"),
         R"(unknown conflict policy "over\"write" (use backup, skip or stop))"},
        {options(session, target, R"("item_policies":{"work":"keep"})"),
         R"(unknown policy "keep" for work (use backup, skip or stop))"},
        {options(session, target, R"("item_policies":{"configs/ssh":"skip"})"),
         "no item named configs/ssh in this backup"},
        {options(session, target, R"("item_policies":{"WORK":"skip"})"), "no item named WORK in this backup"},
    };
    // The streamed args are printed with a failing case, so the line shows which of the seven
    // inputs broke.
    for (const auto& [args, text] : cases) EXPECT_EQ(call("restore_preview", args), "err:" + text) << args;
    // Policies in any letter case, and blanks around the target.
    const JsonValue preview = ok("restore_preview", options(session, "  " + target.string() + " ",
                                                            R"("on_conflict":"STOP","item_policies":{"work":"Skip"})"));
    // Blanks around the target are trimmed, and "STOP" and "Skip" are accepted: policy names
    // ignore letter case, while item names do not.
    EXPECT_EQ(text_of(member(preview, "target_root")), target.string());
    EXPECT_FALSE(flag_of(member(preview, "target_exists")));
}

TEST_F(RestoreJobs, PreviewCountsConflictsAndHidesSecretNames) {
    const std::string session = open_session(standard_backup());
    // a.txt and id_test differ from the backup and b.txt matches it, so two entries differ. The
    // "sub" folder and b.txt make up the two identical ones.
    write_file(target / "work/a.txt", "changed");
    write_file(target / "work/sub/b.txt", "bravo!");
    write_file(target / "keys/id_test", "OTHER KEY");
    const JsonValue preview = ok(
        "restore_preview", options(session, target, R"("item_policies":{"keys":"stop"},"install_extensions":false)"));
    const JsonValue& totals = member(preview, "totals");
    EXPECT_EQ(number_of(member(totals, "different")), 2u);
    EXPECT_EQ(number_of(member(totals, "identical")), 2u);  // the folder "sub" and its file
    // The work conflict is listed by its full target path. The secret item gets a single line with
    // its name, the SECRET tag and a count of files.
    EXPECT_EQ(texts_of(member(preview, "overwritten")),
              (std::vector<std::string>{(target / "work/a.txt").string(), "keys [SECRET]: 1 file(s)"}));
    // The extension lists are the extension installer's, which the preview shows below: no file line, no count.
    EXPECT_TRUE(texts_of(member(preview, "skipped")).empty());
    EXPECT_EQ(number_of(member(totals, "skipped")), 0u);
    const JsonValue& conflicts = member(preview, "conflicts");
    ASSERT_EQ(size_of(conflicts), 2u);
    EXPECT_EQ(text_of(member(at(conflicts, 0), "item")), "work");
    EXPECT_EQ(text_of(member(at(conflicts, 0), "example")), (target / "work/a.txt").string());
    EXPECT_EQ(text_of(member(at(conflicts, 0), "policy")), "backup");
    EXPECT_EQ(text_of(member(at(conflicts, 1), "item")), "keys");
    // A secret item's conflict carries a null example, so no file name of it leaves the preview.
    // Its policy is the "stop" given for it, while work keeps the default "backup".
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(member(at(conflicts, 1), "example").value));
    EXPECT_EQ(text_of(member(at(conflicts, 1), "policy")), "stop");
    const JsonValue& ext = member(preview, "extensions");
    // Version suffixes stay in the preview lists, and the entry that is not a publisher.name id is
    // dropped and reported in the note below.
    EXPECT_EQ(texts_of(member(ext, "vscode")),
              (std::vector<std::string>{"ms-python.python@2024.1.0", "GitHub.Copilot@1.0.0"}));
    EXPECT_EQ(texts_of(member(ext, "zed")), std::vector<std::string>{"html"});
    EXPECT_EQ(
        texts_of(member(ext, "notes")),
        std::vector<std::string>{"1 VS Code extension entries were not valid publisher.name ids and were dropped"});
    // will_install follows install_extensions, which these options set to false.
    EXPECT_FALSE(flag_of(member(ext, "will_install")));
    EXPECT_FALSE(flag_of(member(preview, "needs_redirect_ack")));
    EXPECT_EQ(number_of(member(preview, "list_cap")), 200u);
}

// Anyone who hands the user a code can make the stored backup: one whose paths go through a ".git" (git's own files,
// whose settings run programs) has none of them written, and the preview and the report say why.
TEST_F(RestoreJobs, NothingIsWrittenThroughADotGit) {
    // Both ".git" and ".GIT " (upper case with a trailing blank) count as a .git component. main.c
    // beside them is restored normally.
    write_file(src / "proj/.git/config", "[core]\n\tfsmonitor = touch pwned\n");
    write_file(src / "proj/.GIT /hooks/post-checkout", "#!/bin/sh\n");
    write_file(src / "proj/main.c", "int main;\n");
    const fs::path planted = dir / "planted";
    write_file(planted / "config", "[alias]\n\tst = !touch pwned\n");
    std::vector<PackItem> items;
    items.push_back(folder(src, "work"));
    // The whole item "elsewhere/.git" is refused because its own name passes through .git, so its
    // line says "item skipped".
    items.push_back(folder(planted, "elsewhere/.git"));
    const std::string session = open_session(make_backup(std::move(items)));

    const std::string reason = "'.git' component: git would read it as a repository's own files";
    std::vector<std::string> expected;
    // The expected paths are in byte order, where ".GIT " comes before ".git" because upper-case
    // letters sort first. Folders appear as well as files.
    for (const char* path : {"work/proj/.GIT ", "work/proj/.GIT /hooks", "work/proj/.GIT /hooks/post-checkout",
                             "work/proj/.git", "work/proj/.git/config"})
        expected.push_back(fmt::format("{}: {}", (target / path).string(), reason));
    expected.push_back(fmt::format("{}: item skipped: {}", (target / "elsewhere/.git/config").string(), reason));
    EXPECT_EQ(texts_of(member(ok("restore_preview", options(session, target)), "skipped")), expected);

    // The report lists folders (with their '/') before files.
    const JsonValue report = apply_report(session);
    // Each skipped_by_plan note joins its path and reason. In the report, folders carry a trailing
    // '/' and come first, followed by the files: post-checkout, config and the item line, which
    // are expected[2], expected[4] and expected[5].
    std::vector<std::string> skipped;
    for (const JsonValue& note : std::get<JsonValue::Array>(member(report, "skipped_by_plan").value))
        skipped.push_back(fmt::format("{}: {}", text_of(member(note, "path")), text_of(member(note, "other"))));
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           fmt::format("{}/: {}", (target / "work/proj/.GIT ").string(), reason),
                           fmt::format("{}/: {}", (target / "work/proj/.GIT /hooks").string(), reason),
                           fmt::format("{}/: {}", (target / "work/proj/.git").string(), reason),
                           expected[2],
                           expected[4],
                           expected[5],
                       }));
    EXPECT_EQ(read_file(target / "work/proj/main.c"), "int main;\n");
    EXPECT_FALSE(fs::exists(target / "work/proj/.git"));
    EXPECT_FALSE(fs::exists(target / "work/proj/.GIT "));
    // Nothing of the refused item is created, not even its parent folder.
    EXPECT_FALSE(fs::exists(target / "elsewhere"));
}

TEST_F(RestoreJobs, PreviewListsAreCutAtTwoHundredWithSecretLinesFirstToGo) {
    // 250 files named f000 to f249 under many/, each of them different in the target ("new"
    // against "old").
    for (int i = 0; i < 250; ++i) write_file(src / fmt::format("many/f{:03}", i), "new");
    const std::string session = open_session(standard_backup());
    for (int i = 0; i < 250; ++i) write_file(target / fmt::format("work/many/f{:03}", i), "old");
    write_file(target / "keys/id_test", "OTHER KEY");
    const JsonValue preview = ok("restore_preview", options(session, target));
    const auto overwritten = texts_of(member(preview, "overwritten"));
    ASSERT_EQ(overwritten.size(), 200u);
    for (const std::string& line : overwritten) EXPECT_THAT(line, Not(HasSubstr("SECRET")));
    // The different total still counts all of them: 250 files plus id_test makes 251. Only the
    // listing is cut to 200, and the secret line is dropped before any file line.
    EXPECT_EQ(number_of(member(member(preview, "totals"), "different")), 251u);
}

TEST_F(RestoreJobs, ApplyIntoAnEmptyFolderReportsEverythingAndInstallsExtensions) {
    fake_code();
    const std::string session = open_session(standard_backup());
    // The staging path is read while the session exists, because after the apply the session is
    // gone and staging_of would throw.
    const fs::path staging = staging_of(session);
    const JsonValue report = apply_report(session);

    EXPECT_EQ(text_of(member(report, "outcome")), "done");
    EXPECT_FALSE(flag_of(member(report, "interrupted")));
    EXPECT_EQ(read_file(target / "work/sub/b.txt"), "bravo!");
    EXPECT_EQ(read_file(target / "keys/id_test"), "PRIVATE");
    // Where each entry went (a folder with a '/' after it); the secret item's entries are counted, never named,
    // and come last.
    const auto created = texts_of(member(report, "created"));
    // Folders carry a trailing '/'. created counts 4 because the secret line counts as one entry
    // next to the three work entries.
    EXPECT_THAT(created, ElementsAre((target / "work/sub/").string(), (target / "work/a.txt").string(),
                                     (target / "work/sub/b.txt").string(), "keys [SECRET]: 1 entries"));
    EXPECT_EQ(number_of(member(member(report, "counts"), "created")), 4u);
    expect_counts_match_lists(report);
    // The extension lists went to the installer, not to a made-up place below the target.
    EXPECT_TRUE(report_lines(member(report, "skipped_by_plan")).empty());
    const JsonValue& ext = member(report, "extensions");
    EXPECT_TRUE(flag_of(member(ext, "ran")));
    // Installed ids lose their "@version" suffix, and each one is installed by its own call with
    // --force, as the recorded arguments show.
    EXPECT_EQ(texts_of(member(ext, "installed")), (std::vector<std::string>{"ms-python.python", "GitHub.Copilot"}));
    EXPECT_EQ(read_file(installs),
              "--install-extension ms-python.python --force\n--install-extension GitHub.Copilot --force\n");
    EXPECT_EQ(number_of(member(report, "repos_not_processed")), 0u);
    // The report's lists are capped at 500, against 200 in the preview.
    EXPECT_EQ(number_of(member(report, "list_cap")), 500u);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE((session_count() == 0));

    // The phases in order, and the session is gone.
    std::vector<std::string> phases;
    // Consecutive events of the same phase collapse into one entry, so phases holds the order of
    // phase changes only.
    for (const Event& e : host.events())
        if (e.name == "restore://progress") {
            const std::string phase = text_of(member(parse_json(e.payload), "phase"));
            if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        }
    EXPECT_THAT(phases, ElementsAre("verifying", "downloading", "applying", "extensions"));
    // A finished apply consumes its session, so applying it again is refused as a gone session.
    EXPECT_EQ(call("restore_apply", options(session, target)),
              "err:this restore session is no longer available; enter the code again");
}

TEST_F(RestoreJobs, ConflictsFollowEachPolicyAndSecretCopiesStayUnnamed) {
    const std::string code = standard_backup();
    // Each run starts from the same conflicts and a fresh session, because every apply consumes
    // the session it used. host.clear() drops the earlier run's events.
    const auto prepare = [&] {
        fs::remove_all(target);
        write_file(target / "work/a.txt", "mine");
        write_file(target / "keys/id_test", "MY KEY");
        host.clear();
        return open_session(code);
    };

    // backup: the existing files are kept aside; the secret one is shown by its item only.
    JsonValue report = apply_report(prepare(), R"("install_extensions":false)");
    EXPECT_EQ(text_of(member(report, "outcome")), "done");
    EXPECT_EQ(read_file(target / "work/a.txt"), "alpha");
    const JsonValue& backed_up = member(report, "backed_up");
    ASSERT_EQ(size_of(backed_up), 2u);
    // The backed-up copy's path is in "other" and still holds the old content "mine", while a.txt
    // now has the backup's "alpha".
    const std::string copy = text_of(member(at(backed_up, 0), "other"));
    EXPECT_EQ(text_of(member(at(backed_up, 0), "path")), (target / "work/a.txt").string());
    EXPECT_EQ(read_file(copy), "mine");
    // The secret item is shown by its name and count, and its copy by the item name, never by a
    // file path.
    EXPECT_EQ(text_of(member(at(backed_up, 1), "path")), "keys [SECRET]: 1 entries");
    EXPECT_EQ(text_of(member(at(backed_up, 1), "other")), "keys [SECRET]");
    // Each file once, under what happened to it: only the folder "sub" and its file were created.
    EXPECT_EQ(report_lines(member(report, "created")),
              (std::vector<std::string>{(target / "work/sub/").string(), (target / "work/sub/b.txt").string()}));
    expect_counts_match_lists(report);
    EXPECT_EQ(text_of(member(member(report, "extensions"), "skipped_reason")),
              "VS Code: not installed (extension installs were switched off)");

    // skip: left as they are.
    report = apply_report(prepare(), R"("on_conflict":"skip","no_extensions":true)");
    EXPECT_EQ(read_file(target / "work/a.txt"), "mine");
    EXPECT_EQ(texts_of(member(report, "skipped_existing")),
              (std::vector<std::string>{(target / "work/a.txt").string(), "keys [SECRET]: 1 entries"}));

    // stop on the secret item: an error event that names no file, nothing written, staging folder gone.
    const std::string session = prepare();
    const fs::path staging = staging_of(session);
    // A stop policy with a differing entry fails the whole apply before anything is written. The
    // run ends in an error event that is not marked cancelled, and its message names the item, not
    // the file.
    ok("restore_apply", options(session, target, R"("item_policies":{"keys":"stop"})"));
    const Event closing = wait_restore_closing();
    EXPECT_EQ(closing.name, "restore://error");
    EXPECT_EQ(text_of(member(parse_json(closing.payload), "message")),
              "nothing was written: 1 existing item(s) of 'keys' differ and the policy for it is 'stop'");
    EXPECT_FALSE(flag_of(member(parse_json(closing.payload), "cancelled")));
    EXPECT_EQ(read_file(target / "work/a.txt"), "mine");
    wait_slot_free();
    // The staging folder is removed once the failed job has left the slot.
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RestoreJobs, ASecretConfigurationIsNamedByItsTitleInTheReportAndTheRefusal) {
    // A secret "configs/ssh" config item is titled "SSH keys and config" in reports, and it is
    // restored to the real ~/.ssh below home, not below the target.
    PackItem ssh = folder(keys_dir, "configs/ssh", true);
    ssh.kind = "config";
    std::vector<PackItem> items;
    items.push_back(std::move(ssh));
    const std::string code = make_backup(std::move(items));
    const auto prepare = [&] {
        // The conflicting file is written below home because that is where this item is restored.
        // allow_redirect has to be given for that.
        write_file(home / ".ssh/id_test", "MY KEY");
        host.clear();
        return open_session(code);
    };
    const std::string allowed = R"("allow_redirect":true,"install_extensions":false)";

    const JsonValue report = apply_report(prepare(), allowed);
    const JsonValue& backed_up = member(report, "backed_up");
    ASSERT_EQ(size_of(backed_up), 1u);
    EXPECT_EQ(text_of(member(at(backed_up, 0), "path")), "SSH keys and config [SECRET]: 1 entries");
    EXPECT_EQ(text_of(member(at(backed_up, 0), "other")), "SSH keys and config [SECRET]");
    // fs::canonical resolves the home path, so the warning is expected to show the resolved
    // location of .ssh.
    EXPECT_THAT(texts_of(member(report, "warnings")),
                ::testing::Contains("SSH keys and config is restored to its real location: " +
                                    fs::canonical(home / ".ssh").string()));

    // The stop policy is keyed by the stored name "configs/ssh", while the refusal names the item
    // by its title.
    ok("restore_apply", options(prepare(), target, allowed + R"(,"item_policies":{"configs/ssh":"stop"})"));
    const Event closing = wait_restore_closing();
    EXPECT_EQ(text_of(member(parse_json(closing.payload), "message")),
              "nothing was written: 1 existing item(s) of 'SSH keys and config' differ and the policy for it is "
              "'stop'");
}

TEST_F(RestoreJobs, FailingInstallsAndAMissingToolAreReported) {
    // "$2" is the extension id, because "$1" is --install-extension. Only ms-python.python fails,
    // writing a message and then blank lines to stderr.
    fake_code(R"(case "$2" in ms-python.python) echo 'boom: not found' >&2; printf '\n\n' >&2; exit 1;; esac)");
    JsonValue report = apply_report(open_session(standard_backup()));
    // Each install is told with the installs before it against all, also right after a quick failure.
    std::vector<std::string> steps;
    for (const Event& e : host.events()) {
        if (e.name != "restore://progress") continue;
        const JsonValue payload = parse_json(e.payload);
        // During the extensions phase, done_bytes and total_bytes carry install counts: 0/2 before
        // the first install, and 1/2 before the second even though the first one failed.
        if (text_of(member(payload, "phase")) == "extensions")
            steps.push_back(fmt::format("{}/{} {}", number_of(member(payload, "done_bytes")),
                                        number_of(member(payload, "total_bytes")),
                                        text_of(member(payload, "message"))));
    }
    EXPECT_THAT(steps, ElementsAre("0/2 Installing VS Code extension 1/2: ms-python.python",
                                   "1/2 Installing VS Code extension 2/2: GitHub.Copilot"));
    const JsonValue& ext = member(report, "extensions");
    EXPECT_EQ(text_of(member(report, "outcome")), "done");
    EXPECT_EQ(texts_of(member(ext, "installed")), std::vector<std::string>{"GitHub.Copilot"});
    ASSERT_EQ(size_of(member(ext, "failed")), 1u);
    EXPECT_EQ(text_of(member(at(member(ext, "failed"), 0), "path")), "ms-python.python");
    // The failure reason is the message line alone, without the blank lines printed after it.
    EXPECT_EQ(text_of(member(at(member(ext, "failed"), 0), "other")), "boom: not found");

    // No tool at all.
    fs::remove(bin / "code");
    fs::remove_all(target);
    host.clear();
    report = apply_report(open_session(standard_backup()));
    EXPECT_TRUE(flag_of(member(member(report, "extensions"), "cli_missing")));
    EXPECT_EQ(text_of(member(report, "outcome")), "done");
}

TEST_F(RestoreJobs, CancelDuringTheDownloadWritesNothing) {
    const std::string code = standard_backup();
    const std::string kept = open_session(code);
    // The callback runs on every event. Only the "verifying" event of the second open triggers the
    // cancel, and the callback is removed afterwards so later calls are not cancelled.
    host.on_event([&](const Event& e) {
        if (e.payload.find("\"verifying\"") != std::string::npos) call("restore_cancel", "{}");
    });
    // The first open holds its session until the next open takes the slot; this one is cancelled mid-download.
    EXPECT_EQ(call("restore_open", fmt::format(R"({{"code":"{}"}})", code)), "err:Cancelled. Nothing was written.");
    host.on_event(nullptr);
    // The cancelled open leaves no staging folder and an empty slot. The first session was already
    // dropped when the second open began.
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(state->current_job.get(), nullptr);
    EXPECT_EQ(call("restore_preview", options(kept, target)),
              "err:this restore session is no longer available; enter the code again");
}

// A ranged read the server stalls ends at once at restore_cancel, both the first read (on the open's own thread)
// and the last, a read of the data on the thread that reads ahead: the open answers the cancel, the slot is free
// and no staging folder is left.
TEST_F(RestoreJobs, CancelEndsAStalledReadOfTheOpen) {
    using test_server::Fault;
    using test_server::Route;
    const std::string code = standard_backup();
    // A plain open is run once only to log its ranged reads. At least two are needed so that the
    // first and the last read are different reads.
    server.clear_requests();
    open_session(code);
    const std::vector<test_server::LoggedRequest> reads = server.requests(Route::Read);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_THAT(reads.back().header("Range").value_or(""), StartsWith("bytes=32-")) << "the data's first window";
    unsigned held = 0;
    // With stalled = 1 the first read is held at once. With stalled = reads.size(), the earlier
    // reads are let through and the last one, the data read on the read-ahead thread, is held.
    for (const std::size_t stalled : {std::size_t{1}, reads.size()}) {
        SCOPED_TRACE(stalled);
        for (std::size_t i = 1; i < stalled; ++i) server.script(Route::Read, Fault::pass());
        server.script(Route::Read, Fault::hold());
        // The open runs on its own thread because it blocks on the held read. The cancel is then
        // sent from the test thread.
        auto answer = std::async(std::launch::async,
                                 [&] { return call("restore_open", fmt::format(R"({{"code":"{}"}})", code)); });
        // The server counts holds across both rounds, so the expected count grows by one each
        // time.
        ASSERT_TRUE(server.wait_held(Route::Read, ++held));
        EXPECT_EQ(call("restore_cancel", "{}"), "ok:null");
        EXPECT_EQ(answer.get(), "err:Cancelled. Nothing was written.");
        // The held request is released only after the open has already answered, which shows the
        // answer did not wait for the stalled read.
        server.release_held_and_wait();
        EXPECT_EQ(state->current_job.get(), nullptr);
        EXPECT_TRUE(staging_folders().empty());
    }
}

TEST_F(RestoreJobs, CancelDuringTheApplyEndsInterruptedWithTheStagingFolderGone) {
    // Forty 1000-byte files make the apply long enough for the cancel to land while entries are
    // still being written.
    for (int i = 0; i < 40; ++i) write_file(src / fmt::format("n/f{:02}", i), std::string(1000, 'x'));
    fake_code();
    const std::string session = open_session(standard_backup());
    const fs::path staging = staging_of(session);
    host.on_event([&](const Event& e) {
        // The cancel fires on an "applying" event whose message has "Applying" in it, and carries
        // the session id.
        if (e.payload.find("\"applying\"") != std::string::npos && e.payload.find("Applying") != std::string::npos)
            call("restore_cancel", fmt::format(R"({{"id":"{}"}})", session));
    });
    const JsonValue report = apply_report(session);
    host.on_event(nullptr);
    EXPECT_EQ(text_of(member(report, "outcome")), "interrupted");
    EXPECT_TRUE(flag_of(member(report, "interrupted")));
    EXPECT_FALSE(flag_of(member(member(report, "extensions"), "ran")));
    // installs.txt is never created, so the tool was never invoked after the cancel.
    EXPECT_FALSE(fs::exists(installs));
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RestoreJobs, CancelDuringAHangingInstallEndsItsProcessGroup) {
    const fs::path child_pid = dir / "child.pid";
    // KillAtEnd is given the pid file, so a sleeper that survives the test can still be ended.
    zembra::test::KillAtEnd leftover(child_pid);
    // The fake tool starts a long sleeper in the background, writes its pid and waits, so the
    // install hangs with a child of its own running.
    fake_code(fmt::format("{} & echo $! > '{}'; wait", zembra::test::outliving_sleep, child_pid.string()));
    const std::string session = open_session(standard_backup());
    // The cancel comes from a thread of its own once the tool's child runs (the event is sent before it starts).
    std::thread canceller;
    host.on_event([&](const Event& e) {
        // joinable() ensures only one canceller thread is started, however many extension events
        // arrive.
        if (e.payload.find("\"extensions\"") != std::string::npos && !canceller.joinable()) {
            canceller = std::thread([this, child_pid] {
                // Waits until the pid file is written, which shows the hanging child is running
                // before the cancel is sent.
                zembra::test::read_pid(child_pid);
                call("restore_cancel", "{}");
            });
        }
    });
    const JsonValue report = apply_report(session);
    host.on_event(nullptr);
    ASSERT_TRUE(canceller.joinable());
    canceller.join();
    EXPECT_EQ(text_of(member(report, "outcome")), "interrupted");
    EXPECT_TRUE(flag_of(member(member(report, "extensions"), "interrupted")));
    EXPECT_TRUE(texts_of(member(member(report, "extensions"), "installed")).empty());
    // The sleeper is a child of the tool, not the tool itself. Its exit shows the cancel ended the
    // tool's whole process group.
    EXPECT_TRUE(zembra::test::eventually_gone(zembra::test::read_pid(child_pid)));
}

TEST_F(RestoreJobs, CancelAndDiscardReleaseSessionsButNeverARunningRestore) {
    const std::string code = standard_backup();
    std::string session = open_session(code);
    // Discarding twice is fine; the folder goes at once.
    EXPECT_EQ(call("restore_discard", fmt::format(R"({{"session_id":"{}"}})", session)), "ok:null");
    // Discarding removes the staging folder right away. A second discard of an id that is already
    // gone still answers ok.
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(call("restore_discard", fmt::format(R"({{"session_id":"{}"}})", session)), "ok:null");

    // A session whose folder went behind its back answers as a gone session, never with a plan.
    session = open_session(code);
    // The staging folder is deleted while the session is still listed. Both preview and apply then
    // refuse the session as gone, never giving a plan.
    fs::remove_all(staging_of(session));
    EXPECT_EQ(call("restore_preview", options(session, target)),
              "err:this restore session is no longer available; enter the code again");
    EXPECT_EQ(call("restore_apply", options(session, target)),
              "err:this restore session is no longer available; enter the code again");

    // Cancel without an id and no job: every session goes.
    session = open_session(code);
    EXPECT_EQ(call("restore_cancel", "{}"), "ok:null");
    EXPECT_TRUE((session_count() == 0));
    EXPECT_TRUE(staging_folders().empty());

    // A running restore cannot be discarded; a cancel with its session id stops it.
    fake_code("sleep 300");
    session = open_session(code);
    std::atomic<bool> tried{false};
    std::thread canceller;
    host.on_event([&](const Event& e) {
        // tried.exchange lets only the first extensions event start the canceller thread.
        if (e.payload.find("\"extensions\"") == std::string::npos || tried.exchange(true)) return;
        // The calls run on a thread of their own, and session is captured by value. Discard must
        // be refused while the restore runs, while a cancel with the session id is accepted.
        canceller = std::thread([this, session] {
            EXPECT_EQ(call("restore_discard", fmt::format(R"({{"session_id":"{}"}})", session)),
                      "err:this restore is running; cancel it first");
            EXPECT_EQ(call("restore_cancel", fmt::format(R"({{"id":"{}"}})", session)), "ok:null");
        });
    });
    const JsonValue report = apply_report(session);
    host.on_event(nullptr);
    ASSERT_TRUE(canceller.joinable());
    canceller.join();
    EXPECT_TRUE(tried.load());
    // The cancel ended the sleeping install, so the apply still closes with a report, marked
    // interrupted.
    EXPECT_EQ(text_of(member(report, "outcome")), "interrupted");
}

TEST_F(RestoreJobs, AFaultInTheOpenOrTheJobIsReportedAndReleasesEverything) {
    const std::string code = standard_backup();
    std::atomic<bool> thrown{false};
    // The hook throws once, on the first event whose payload contains phase. phase is captured by
    // value because the hook outlives this call, and thrown is reset for each use.
    const auto fail_once_on = [&](std::string phase) {
        thrown = false;
        host.on_event([&, phase](const Event& e) {
            if (e.payload.find(phase) != std::string::npos && !thrown.exchange(true))
                throw std::runtime_error("a fault");
        });
    };
    fail_once_on(R"("phase":"verifying")");
    // An exception thrown while the open delivers events becomes this fixed error, and it leaves
    // no staging folder and no job behind.
    EXPECT_EQ(call("restore_open", fmt::format(R"({{"code":"{}"}})", code)),
              "err:internal error while downloading the backup; try again");
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(state->current_job.get(), nullptr);

    host.on_event(nullptr);
    const std::string session = open_session(code);
    const fs::path staging = staging_of(session);
    // The next throw comes from the apply's "Writing files" event, inside the background job.
    fail_once_on("Writing files");
    ok("restore_apply", options(session, target));
    const Event closing = wait_restore_closing();
    host.on_event(nullptr);
    // The job's exception arrives as an error event that is not marked cancelled, and the slot and
    // staging folder are still released.
    EXPECT_EQ(closing.name, "restore://error");
    EXPECT_EQ(text_of(member(parse_json(closing.payload), "message")),
              "internal error during the restore; see what was written before trying again");
    EXPECT_FALSE(flag_of(member(parse_json(closing.payload), "cancelled")));
    wait_slot_free();
    EXPECT_EQ(state->current_job.get(), nullptr);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RestoreJobs, ShutdownCancelsARunningRestoreAndWaitsForIt) {
    const fs::path child_pid = dir / "child.pid";
    zembra::test::KillAtEnd leftover(child_pid);
    fake_code(fmt::format("{} & echo $! > '{}'; wait", zembra::test::outliving_sleep, child_pid.string()));
    const std::string session = open_session(standard_backup());
    // read_pid blocks until the tool's child has written its pid, so the install is running when
    // shutdown starts.
    ok("restore_apply", options(session, target));
    // The tool is installing: its child runs.
    ASSERT_NE(zembra::test::read_pid(child_pid), 0);
    // A minute, not the program's eight seconds: a job that ignores the cancel outlasts it, a busy machine does not.
    shutdown(*state, ShutdownWait{.attempts = 600});
    // shutdown returns with the slot empty and the child process gone. The restore still closes
    // with a done event whose report is interrupted, not with an error.
    EXPECT_EQ(state->current_job.get(), nullptr);
    EXPECT_TRUE(zembra::test::eventually_gone(zembra::test::read_pid(child_pid)));
    const Event closing = wait_restore_closing();
    ASSERT_EQ(closing.name, "restore://done");
    EXPECT_EQ(text_of(member(member(parse_json(closing.payload), "report"), "outcome")), "interrupted");
}

// Items are read under the names the backup list gave them and travel under their stored names: a repository's raw
// files are part of the repository, a folder whose name the display escapes takes a policy under its own name, and a
// link that the restore recreates is no loss to warn of.
TEST_F(RestoreJobs, ItemsGoByTheListsNamesAndTakePoliciesByTheirStoredNames) {
    const std::string project = "my\u00A0project";
    write_file(src / "notes/todo.txt", "todo");
    fs::create_symlink("todo.txt", src / "notes/todo-link");
    const fs::path repo = dir / "alpha";
    zembra::test::make_repo(repo);
    write_file(repo / "draft.txt", "not yet committed");
    std::vector<PackItem> items;
    items.push_back(folder(src, project));
    // However many items the capture yields, the repository shows as one row, "alpha", keyed
    // "repos/alpha", so the summary has three rows.
    for (PackItem& item : capture_repo_items(repo, dir / "captures")) items.push_back(std::move(item));
    PackItem ssh = folder(keys_dir, "configs/ssh", true);
    ssh.kind = "config";
    items.push_back(std::move(ssh));
    const JsonValue opened = open(make_backup(std::move(items)));
    const std::string session = text_of(member(opened, "session_id"));

    const JsonValue& summary = member(opened, "summary");
    std::vector<std::string> names;
    std::vector<std::string> keys;
    std::vector<bool> secret;
    for (const JsonValue& row : std::get<JsonValue::Array>(member(summary, "items").value)) {
        names.push_back(text_of(member(row, "name")));
        keys.push_back(text_of(member(row, "key")));
        secret.push_back(flag_of(member(row, "secret")));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"my\\u{A0}project", "alpha", "SSH keys and config"}));
    EXPECT_EQ(keys, (std::vector<std::string>{project, "repos/alpha", "configs/ssh"}));
    EXPECT_EQ(secret, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(texts_of(member(summary, "warnings")).empty());

    write_file(target / project / "notes/todo.txt", "changed");
    const JsonValue preview =
        ok("restore_preview", options(session, target, fmt::format(R"("item_policies":{{"{}":"skip"}})", project)));
    const JsonValue& conflicts = member(preview, "conflicts");
    ASSERT_EQ(size_of(conflicts), 1u);
    EXPECT_EQ(text_of(member(at(conflicts, 0), "item")), "my\\u{A0}project");
    EXPECT_EQ(text_of(member(at(conflicts, 0), "key")), project);
    EXPECT_EQ(text_of(member(at(conflicts, 0), "policy")), "skip");
    // Only the SSH item is restored outside the target, so it alone is listed as redirected.
    EXPECT_EQ(texts_of(member(preview, "redirected_items")), std::vector<std::string>{"SSH keys and config"});
    for (const JsonValue& row : std::get<JsonValue::Array>(member(preview, "items").value))
        EXPECT_THAT(text_of(member(row, "name")), Not(StartsWith("repos"))) << "a repository is no file item";
    for (const std::string& warning : texts_of(member(preview, "warnings")))
        EXPECT_THAT(warning, Not(HasSubstr("todo-link")));
}

// A crafted backup may hold a repository's raw files without its record. Their row is keyed by the item that is there,
// so that an action chosen for it is taken, and the repository lines say why nothing is rebuilt.
TEST_F(RestoreJobs, RawFilesWithoutTheirRecordKeepARowOfTheirOwn) {
    std::vector<PackItem> items;
    // The folder is stored under a repository files name, but no repos/ record goes with it.
    items.push_back(folder(src, "repos-files/lonely"));
    const JsonValue opened = open(make_backup(std::move(items)));
    const JsonValue& rows = member(member(opened, "summary"), "items");
    ASSERT_EQ(size_of(rows), 1u);
    const std::string key = text_of(member(at(rows, 0), "key"));
    // The row keeps the stored name as its key, so a policy given under that key is accepted by
    // the preview below.
    EXPECT_EQ(key, "repos-files/lonely");
    EXPECT_EQ(text_of(member(at(rows, 0), "name")), "lonely");

    const JsonValue preview = ok("restore_preview", options(text_of(member(opened, "session_id")), target,
                                                            fmt::format(R"("item_policies":{{"{}":"skip"}})", key)));
    // The repository lines say the record is missing instead of rebuilding anything.
    EXPECT_THAT(
        texts_of(member(member(preview, "repos"), "lines")),
        ::testing::Contains("  cannot be restored: the repository record (repos/...) is missing from the backup"));
}

// A repository is secret when one of its captured files is named like a credential, and only then: its row and its
// line in the preview agree.
TEST_F(RestoreJobs, ARepositoryIsSecretInItsLinesExactlyWhenItsRowIs) {
    std::vector<PackItem> items;
    // Both repositories get an untracked file. Only beta's ".env" is named like a credential, so
    // only beta's row is secret.
    for (const auto& [name, untracked] : {std::pair{"alpha", "draft.txt"}, std::pair{"beta", ".env"}}) {
        const fs::path repo = dir / name;
        zembra::test::make_repo(repo);
        write_file(repo / untracked, "not yet committed");
        for (PackItem& item : capture_repo_items(repo, dir / "captures")) items.push_back(std::move(item));
    }
    const JsonValue opened = open(make_backup(std::move(items)));
    std::vector<bool> secret;
    for (const JsonValue& row : std::get<JsonValue::Array>(member(member(opened, "summary"), "items").value))
        secret.push_back(flag_of(member(row, "secret")));
    EXPECT_EQ(secret, (std::vector<bool>{false, true}));

    const JsonValue preview = ok("restore_preview", options(text_of(member(opened, "session_id")), target));
    std::vector<std::string> overlaid;
    // Keeps only the overlay lines. Each repository overlays its one untracked file, and the
    // secret repository's line carries the SECRET tag to match its row.
    for (const std::string& line : texts_of(member(member(preview, "repos"), "lines")))
        if (line.find("overlaid") != std::string::npos) overlaid.push_back(line);
    EXPECT_THAT(overlaid, ElementsAre("  1 file(s) overlaid; 0 deleted; 0 staged",
                                      "  1 file(s) overlaid [SECRET]; 0 deleted; 0 staged"));
}

}  // namespace
}  // namespace zembra::shell::test
