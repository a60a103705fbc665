// Installing VS Code extensions with a fake command-line tool on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_clock.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zembra/restore/extension_restore.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Failed = std::vector<std::pair<std::string, std::string>>;

// Points ZEMBRA_HOME and PATH into a temporary folder, with dir/bin first on PATH so a script
// written as bin/code is the tool found. Each progress line is collected together with the count
// passed alongside it.
struct ExtensionInstallTest : ::testing::Test {
    test::TempDir dir;
    test::EnvVar app_home{"ZEMBRA_HOME", (dir / "app").string()};
    test::EnvVar path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
    fs::path log = dir / "installs.txt";
    std::vector<std::pair<std::size_t, std::string>> lines;

    // The fake tool first appends its arguments to the log, so tests can see which ids reached it
    // and with which flags, and then runs the given body.
    void fake_code(const std::string& body) {
        test::write_script(dir / "bin/code", "echo \"$*\" >> '" + log.string() + "'\n" + body);
    }
    // Uses the real clock unless a test supplies its own, and records every progress line into
    // lines.
    ExtensionInstallOutcome install(const std::vector<std::string>& ids, const std::function<bool()>& cancelled,
                                    const platform::Clock& clock = platform::system_clock()) {
        return install_vscode_extensions(
            ids, [&](std::size_t before, const std::string& line) { lines.emplace_back(before, line); }, cancelled,
            clock);
    }
};

TEST_F(ExtensionInstallTest, InstallsEachIdWithoutItsVersionAndReportsFailures) {
    // For bad.one the tool prints a first line, then a 300-character zero-padded line, then blank
    // lines, and exits 1. For quiet.one it exits 2 with no output. The expectations show that the
    // blank lines are passed over, that the padded line is cut to 200 characters, and that empty
    // output becomes "the command failed".
    fake_code(R"(case "$2" in
  bad.one) printf 'first\n%0300d\n' 7; printf ' \n\n'; exit 1;;
  quiet.one) exit 2;;
esac)");
    // The version after @ is dropped before the tool sees the id. The id holding a control byte
    // never reaches the tool, and it is reported with that byte removed.
    const auto outcome = install({"a.b@1.0", "not valid\x01 id", "bad.one", "quiet.one"}, [] { return false; });
    EXPECT_THAT(outcome.installed, ElementsAre("a.b"));
    ASSERT_EQ(outcome.failed.size(), 3u);
    EXPECT_EQ(outcome.failed[0],
              (std::pair<std::string, std::string>{"not valid id", "not a valid extension id, skipped"}));
    EXPECT_EQ(outcome.failed[1], (std::pair<std::string, std::string>{"bad.one", std::string(200, '0')}));
    EXPECT_EQ(outcome.failed[2], (std::pair<std::string, std::string>{"quiet.one", "the command failed"}));
    EXPECT_FALSE(outcome.cli_missing || outcome.interrupted || outcome.limit_reached);
    EXPECT_EQ(test::read_file(log),
              "--install-extension a.b --force\n--install-extension bad.one --force\n"
              "--install-extension quiet.one --force\n");
    // The skipped id counts among those before the next: the figures follow the list.
    using Line = std::pair<std::size_t, std::string>;
    EXPECT_THAT(lines, ElementsAre(Line{0, "Installing VS Code extension 1/4: a.b"},
                                   Line{2, "Installing VS Code extension 3/4: bad.one"},
                                   Line{3, "Installing VS Code extension 4/4: quiet.one"}));
}

// An empty list does not report a missing tool, so the lookup happens only when there is something
// to install. With one id and no code script present, nothing ends up as installed or failed.
TEST_F(ExtensionInstallTest, AMissingToolRunsNothingAndNoIdsLookUpNothing) {
    auto outcome = install({}, [] { return false; });
    EXPECT_FALSE(outcome.cli_missing);
    outcome = install({"a.b"}, [] { return false; });
    EXPECT_TRUE(outcome.cli_missing);
    EXPECT_TRUE(outcome.installed.empty() && outcome.failed.empty());
}

TEST_F(ExtensionInstallTest, ACancelDuringTheThirdOfFiveStopsTheRest) {
    // The third id would hang for 300 seconds. The callback raises the flag as that id is
    // announced, so the run must stop the hanging command rather than wait it out, and must count
    // c.c as neither installed nor failed.
    fake_code("case \"$2\" in c.c) sleep 300;; esac");
    std::atomic<bool> cancel{false};
    const auto outcome = install_vscode_extensions(
        {"a.a", "b.b", "c.c", "d.d", "e.e"},
        [&](std::size_t, const std::string& line) {
            if (line.ends_with("c.c")) cancel = true;
        },
        [&] { return cancel.load(); });
    EXPECT_THAT(outcome.installed, ElementsAre("a.a", "b.b"));
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_TRUE(outcome.interrupted);
}

TEST_F(ExtensionInstallTest, TheTimeBudgetStopsFurtherInstalls) {
    fake_code("exit 0");
    test::FakeClock clock;
    const auto outcome = install_vscode_extensions(
        {"a.a", "b.b", "c.c"},
        [&](std::size_t, const std::string& line) {
            // The clock jumps 1800 seconds while b.b is announced. b.b still completes, and the
            // budget then stops c.c and sets limit_reached.
            if (line.ends_with("b.b")) clock.advance(std::chrono::seconds(1800));
        },
        [] { return false; }, clock);
    EXPECT_THAT(outcome.installed, ElementsAre("a.a", "b.b"));
    EXPECT_TRUE(outcome.limit_reached);
}

}  // namespace
}  // namespace zembra
