/*
 * Runs the capture side of the extension lists against real processes. A shell script named code
 * on a temporary PATH plays the VS Code CLI, and folders under LOCALAPPDATA play Zed's installed
 * extensions. build_extension_item writes both lists into one config item and leaves notes for
 * take_extension_notes. capture_extension_lists and run_editor_cli are also driven directly to
 * check timeouts, cancelling, the output cap and the working folder. Helper processes record their
 * pids in files, so the tests can wait for them and kill any that remain.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "support/fake_clock.hpp"
#include "support/git_fixture.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/extensions/extensions.hpp"

using namespace zembra;
using test::EnvVar;
using test::TempDir;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

namespace {

// A profile in temporary folders, with a fake VS Code tool on PATH when a script is given.
class ExtensionsTest : public ::testing::Test {
protected:
    // The three folders are fresh for each test. The EnvVar members come after them because
    // members start in declaration order, and each EnvVar uses its folder's path.
    TempDir app_home;
    TempDir local;
    TempDir bin;
    EnvVar home_var{"ZEMBRA_HOME", app_home.path().string()};
    EnvVar local_var{"LOCALAPPDATA", local.path().string()};
    EnvVar path_var{"PATH", bin.path().string() + ":/usr/bin:/bin"};

    void fake_code(const std::string& body) { test::write_script(bin / "code", body); }
    // A Zed extension is recognised as a folder under zed/extensions/installed; a plain file there
    // is not listed.
    void zed_extension(const std::string& name) { fs::create_directories(local / "zed/extensions/installed" / name); }
};

std::string listed(const PackItem& item, const char* file) { return test::read_file(item.source_dir / file); }

}  // namespace

TEST_F(ExtensionsTest, ListsBothEditorsIntoOneItem) {
    // The script exits 3 unless it is called with --list-extensions --show-versions, so any other
    // arguments produce no list.
    fake_code(
        "[ \"$1 $2\" = '--list-extensions --show-versions' ] || exit 3\n"
        "printf 'ms-python.python@2024.1.0\\r\\n\\nGitHub.copilot@1.2.3-beta+x\\nnot an "
        "id\\nms-python.python@2024.1.0\\n'");
    zed_extension("html");
    zed_extension("-bad");
    zed_extension("Catppuccin");
    test::write_file(local / "zed/extensions/installed/file", "");

    // The outer value must be present, and the inner value holds the item only when something was
    // listed.
    auto item = build_extension_item(default_scan_options());
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(item->has_value());
    const ExtensionItem& ext = **item;
    EXPECT_EQ(ext.title, "Editor extension lists (VS Code, Zed)");
    EXPECT_EQ(ext.id, "extensions");
    EXPECT_EQ(ext.item.name, "configs/extensions");
    EXPECT_EQ(ext.item.kind, "config");
    EXPECT_FALSE(ext.secret);
    EXPECT_EQ(ext.files, 2u);
    EXPECT_EQ(ext.item.source_dir, extensions_work_dir());
    // The VS Code list loses its CR, the blank line, "not an id" and the repeat, and is then
    // sorted by bytes, so GitHub comes before ms-python. Versions stay. Zed names are sorted the
    // same way, leaving out -bad and the plain file.
    EXPECT_EQ(listed(ext.item, "vscode.txt"), "GitHub.copilot@1.2.3-beta+x\nms-python.python@2024.1.0\n");
    EXPECT_EQ(listed(ext.item, "zed.txt"), "Catppuccin\nhtml\n");
    EXPECT_EQ(ext.bytes, listed(ext.item, "vscode.txt").size() + listed(ext.item, "zed.txt").size());
    EXPECT_TRUE(ext.item.warnings.empty());
    EXPECT_TRUE(take_extension_notes().empty());
}

TEST_F(ExtensionsTest, NothingFoundGivesNoItemAndANote) {
    // PATH here lacks /usr/bin and /bin and bin holds no code script, so the CLI is not found;
    // with no Zed folder either, no item is made.
    EnvVar path("PATH", bin.path().string());
    auto item = build_extension_item(default_scan_options());
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->has_value());
    // Notes are handed out once, so a second take is empty.
    EXPECT_EQ(take_extension_notes(), Texts{"VS Code CLI not found: extension list not captured"});
    EXPECT_TRUE(take_extension_notes().empty());
}

TEST_F(ExtensionsTest, FailingToolLeavesTheZedList) {
    // The tool prints a valid id but exits 1, so its output is not used. The item keeps only
    // zed.txt and carries the failure as a warning.
    fake_code("echo 'pub.x@1'; exit 1");
    zed_extension("html");
    auto item = build_extension_item(default_scan_options());
    ASSERT_TRUE(item.has_value() && item->has_value());
    const PackItem& pack = (*item)->item;
    ASSERT_EQ(pack.entries.size(), 1u);
    EXPECT_EQ(pack.entries[0].p, "zed.txt");
    EXPECT_EQ(pack.warnings, Texts{"VS Code CLI failed: extension list not captured"});

    // A second build replaces the notes of the first.
    fake_code("echo 'pub.x@1'");
    ASSERT_TRUE(build_extension_item(default_scan_options()).has_value());
    EXPECT_TRUE(take_extension_notes().empty());
}

TEST_F(ExtensionsTest, ToolThatNeverEndsIsStoppedWithEverythingItStarted) {
    TempDir pids;
    const fs::path tool = pids / "tool.pid";
    const fs::path helper = pids / "helper.pid";
    test::KillAtEnd tool_left(tool);
    test::KillAtEnd helper_left(helper);
    // The tool starts a helper that holds the output pipe, and never ends.
    fake_code(fmt::format("echo $$ > '{1}'\n{0} &\necho $! > '{2}'\nexec {0}", test::outliving_sleep, tool.string(),
                          helper.string()));
    // The limit passes once the helper runs, however long the tool takes to start.
    test::FakeClock clock;
    // The clock moves only after the helper's pid file exists. The 1000 ms limit therefore expires
    // while both processes run, and the note reports it as 1 s.
    std::thread advance([&] {
        test::read_pid(helper);
        clock.advance(std::chrono::seconds(1));
    });
    ExtensionCapture capture = capture_extension_lists(std::chrono::milliseconds(1000), clock);
    advance.join();
    EXPECT_TRUE(capture.vscode.empty());
    EXPECT_EQ(capture.notes, Texts{"VS Code CLI could not be run (timed out after 1 s): extension list not captured"});
    // Both processes must disappear, so the stop reaches the helper as well as the tool.
    EXPECT_TRUE(test::eventually_gone(test::read_pid(tool)));
    EXPECT_TRUE(test::eventually_gone(test::read_pid(helper)));
}

TEST_F(ExtensionsTest, CancelledCommandIsInterruptedWithEverythingItStarted) {
    TempDir pids;
    const fs::path helper = pids / "helper.pid";
    test::KillAtEnd helper_left(helper);
    fake_code(fmt::format("{} &\necho $! > '{}'\nwait", test::outliving_sleep, helper.string()));
    // Cancelled once the helper runs; the limit would end the run as timed out, not interrupted.
    auto result = run_editor_cli(bin / "code", {"--install-extension", "pub.x", "--force"}, std::chrono::seconds(60),
                                 [&] { return test::pid_written(helper); });
    EXPECT_EQ(result, std::unexpected(std::string("interrupted")));
    EXPECT_TRUE(test::eventually_gone(test::read_pid(helper)));
}

TEST_F(ExtensionsTest, RunnerKeepsDrainingPastTheOutputCap) {
    // 3 MiB on standard output: a reader that stopped at 1 MiB would make the tool's writes fail.
    fake_code("head -c 3145728 /dev/zero || exit 9; echo done >&2");
    // Standard output is kept up to 1048576 bytes while the rest is still read and dropped. The
    // script exits 9 if head's write fails, so success shows the pipe stayed drained; standard
    // error is kept separately.
    auto result = run_editor_cli(bin / "code", {}, std::chrono::seconds(30), [] { return false; });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->stdout_text.size(), 1048576u);
    EXPECT_EQ(result->stderr_text, "done\n");
}

// The runner starts the tool in a new folder named ext-cwd-<pid>-... under ZEMBRA_HOME/pending. It
// removes an older ext-cwd folder along with its contents but leaves extensions-1. A non-zero exit
// still yields a result, with success false.
TEST_F(ExtensionsTest, RunnerWorksInAFreshFolderAndSweepsOldOnes) {
    const fs::path pending = app_home / "pending";
    fs::create_directories(pending / "ext-cwd-1-2/x");
    fs::create_directories(pending / "extensions-1");
    fake_code("pwd; exit 7");
    auto result = run_editor_cli(bin / "code", {}, std::chrono::seconds(30), [] { return false; });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->success);
    const fs::path cwd = result->stdout_text.substr(0, result->stdout_text.find('\n'));
    EXPECT_EQ(cwd.parent_path(), fs::canonical(pending));
    EXPECT_TRUE(cwd.filename().string().starts_with(fmt::format("ext-cwd-{}-", ::getpid())));
    EXPECT_FALSE(fs::exists(pending / "ext-cwd-1-2"));
    EXPECT_TRUE(fs::exists(pending / "extensions-1"));

    // A tool that cannot be started gives an error text naming its path and the system's reason,
    // not a result with success false.
    auto missing = run_editor_cli(bin / "nothing", {}, std::chrono::seconds(30), [] { return false; });
    EXPECT_EQ(missing,
              std::unexpected(fmt::format("cannot run {}: No such file or directory", (bin / "nothing").string())));
}
