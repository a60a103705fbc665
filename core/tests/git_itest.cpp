#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "support/fake_clock.hpp"
#include "support/git_fixture.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/git/git.hpp"

using namespace zembra;
using test::git;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string prepend_path(const fs::path& dir) {
    const char* old = std::getenv("PATH");
    return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
}

std::expected<std::string, std::string> run(platform::Command command, const std::vector<std::string>& args) {
    for (const auto& a : args) command.arg(a);
    return run_git(std::move(command));
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command run inside a pseudo-terminal, where git starts its pager as it would for a user at a terminal.
platform::Command in_terminal(platform::Command command) {
    std::string line = shell_quoted(command.program);
    for (const auto& a : command.args) line += " " + shell_quoted(a);
    command.program = "script";
    command.args = {"-qec", line, "/dev/null"};
    return command;
}

}  // namespace

TEST(GitCommand, ArgumentsAndNeutralisedLfsWithoutFilters) {
    TempDir tmp;
    test::make_repo(tmp / "r");
    const std::string folder = (tmp / "r").string();
    auto command = git_command(folder, {{"diff.noprefix", "false"}, {"core.quotepath", ""}});
    const std::vector<std::string> expected_args = {"-C", folder,
                                                    "-c", "core.fsmonitor=false",
                                                    "-c", "core.hooksPath=/dev/null",
                                                    "-c", "core.sshCommand=false",
                                                    "-c", "core.pager=cat",
                                                    "-c", "core.askPass=",
                                                    "-c", "protocol.ext.allow=never",
                                                    "-c", "diff.external=",
                                                    "-c", "log.showSignature=false"};
    EXPECT_EQ(command.args, expected_args);
    const std::vector<std::string> parent = {"GIT_CONFIG_COUNT=9", "GIT_DIR=/x"};
    EXPECT_EQ(command.env_value(parent, "GIT_CONFIG_COUNT"), "6");
    EXPECT_FALSE(command.env_value(parent, "GIT_DIR"));
    const std::pair<const char*, const char*> pairs[] = {{"filter.lfs.clean", ""},   {"filter.lfs.smudge", ""},
                                                         {"filter.lfs.process", ""}, {"filter.lfs.required", "false"},
                                                         {"diff.noprefix", "false"}, {"core.quotepath", ""}};
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        EXPECT_EQ(command.env_value(parent, "GIT_CONFIG_KEY_" + std::to_string(i)), pairs[i].first);
        // An empty value is set, not removed.
        EXPECT_EQ(command.env_value(parent, "GIT_CONFIG_VALUE_" + std::to_string(i)), pairs[i].second);
    }
}

TEST(GitCommand, NeutralisesEveryConfiguredFilterOnce) {
    TempDir tmp;
    test::make_repo(tmp / "r");
    test::make_repo(tmp / "upper");
    for (const auto& [key, value] : {std::pair{"filter.lfs.clean", "x"},
                                     {"filter.zz.smudge", "x"},
                                     {"filter.a.b.clean", "x"},
                                     {"filter.lfs.smudge", "x"}})
        git(tmp / "r", {"config", key, value});
    git(tmp / "upper", {"config", "filter.LFS.clean", "x"});

    EXPECT_EQ(git_filter_names((tmp / "r").string()), (std::vector<std::string>{"lfs", "zz", "a.b"}));
    auto command = git_command((tmp / "r").string(), {});
    EXPECT_EQ(command.env_value({}, "GIT_CONFIG_COUNT"), "12");
    EXPECT_EQ(command.env_value({}, "GIT_CONFIG_KEY_8"), "filter.a.b.clean");

    auto upper = git_command((tmp / "upper").string(), {});
    EXPECT_EQ(upper.env_value({}, "GIT_CONFIG_COUNT"), "8");
    EXPECT_EQ(upper.env_value({}, "GIT_CONFIG_KEY_0"), "filter.LFS.clean");
    EXPECT_EQ(upper.env_value({}, "GIT_CONFIG_KEY_4"), "filter.lfs.clean");
}

TEST(GitCommand, FilterNamesAreAskedOncePerFolder) {
    TempDir tmp;
    const std::string folder = (tmp / "later").string();
    fs::create_directories(folder);
    EXPECT_TRUE(git_filter_names(folder).empty());  // not a repository yet: the failure is remembered
    test::make_repo(folder);
    git(folder, {"config", "filter.late.clean", "x"});
    EXPECT_TRUE(git_filter_names(folder).empty());
    EXPECT_TRUE(git_filter_names(folder + "/.").empty());  // the same folder compared as a path
    EXPECT_EQ(git_filter_names(folder + "/../later"), std::vector<std::string>{"late"});
}

TEST(GitCommand, AStoppedFilterQueryEndsAndIsAskedAgain) {
    TempDir tmp;
    const fs::path asked = tmp / "asked";
    test::KillAtEnd leftover(asked);
    // The first query stalls as a hung git would; a later one answers.
    test::write_script(tmp / "bin" / "git",
                       fmt::format("if [ -e '{0}' ]; then echo filter.x.clean; exit 0; fi\necho $$ > '{0}'\nexec {1}",
                                   asked.string(), test::outliving_sleep));
    test::EnvVar path("PATH", prepend_path(tmp / "bin"));
    const std::string folder = (tmp / "repo").string();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(git_filter_names(folder, [&] { return test::pid_written(asked); }).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, git_query_limit);  // not left to the query's limit
    EXPECT_TRUE(test::eventually_gone(test::read_pid(asked)));
    EXPECT_EQ(git_filter_names(folder), std::vector<std::string>{"x"});
}

// Each attack makes git run a script that leaves a marker file. The plain git run shows that the attack works;
// the same command built by git_command must run nothing.
TEST(GitCommand, HostileRepositoryRunsNothing) {
    struct Attack {
        const char* name;
        std::function<void(const fs::path& repo, const fs::path& script)> plant;
        std::vector<std::string> trigger;
        bool at_a_terminal = false;
    };
    auto filter_attack = [](const char* driver, const char* variable) {
        return [driver, variable](const fs::path& repo, const fs::path& script) {
            test::write_file(repo / ".gitattributes", fmt::format("*.txt filter={}\n", driver));
            git(repo, {"config", fmt::format("filter.{}.{}", driver, variable), script.string()});
            git(repo, {"config", fmt::format("filter.{}.required", driver), "true"});
            test::write_file(repo / "a.txt", "changed\n");
        };
    };
    const Attack attacks[] = {
        {"fsmonitor",
         [](auto& repo, auto& script) {
             git(repo, {"config", "core.fsmonitor", script.string()});
         },
         {"status"}},
        {"hook",
         [](auto& repo, auto& script) { fs::copy_file(script, repo / ".git/hooks/post-checkout"); },
         {"checkout", "-q", "-b", "other"}},
        {"hooks path",
         [](auto& repo, auto& script) {
             fs::create_directories(repo / "myhooks");
             fs::copy_file(script, repo / "myhooks/post-checkout");
             git(repo, {"config", "core.hooksPath", "myhooks"});
         },
         {"checkout", "-q", "-b", "other"}},
        {"hooks in a folder named NUL",
         [](auto& repo, auto& script) {
             fs::create_directories(repo / "NUL");
             fs::copy_file(script, repo / "NUL/post-checkout");
             git(repo, {"config", "core.hooksPath", "NUL"});
         },
         {"checkout", "-q", "-b", "other"}},
        {"clean filter", filter_attack("evil", "clean"), {"diff", "--no-ext-diff"}},
        {"clean filter with a dotted name", filter_attack("a.b", "clean"), {"diff", "--no-ext-diff"}},
        {"process filter", filter_attack("evil", "process"), {"add", "a.txt"}},
        {"smudge filter",
         [filter = filter_attack("evil", "smudge")](auto& repo, auto& script) {
             filter(repo, script);
             fs::remove(repo / "a.txt");
         },
         {"checkout", "--", "a.txt"}},
        {"external diff",
         [](auto& repo, auto& script) {
             git(repo, {"config", "diff.external", script.string()});
             test::write_file(repo / "a.txt", "changed\n");
         },
         {"diff"}},
        {"pager",
         [](auto& repo, auto& script) {
             git(repo, {"config", "core.pager", script.string()});
         },
         {"-p", "log"},
         true},
        {"signature check of a signed stash", test::plant_signed_stash, {"stash", "list"}},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        test::AttackSite site;
        // The trigger as a given git command runs it, at a terminal when the attack needs one.
        auto trigger = [&](platform::Command command) {
            for (const auto& a : attack.trigger) command.arg(a);
            (void)run(attack.at_a_terminal ? in_terminal(std::move(command)) : std::move(command), {});
        };
        const auto plain_repo = site.repository("plain");
        attack.plant(plain_repo, site.script());
        platform::Command plain = git_base_command();
        plain.set_env("GIT_CONFIG_GLOBAL", "/dev/null").set_env("GIT_CONFIG_NOSYSTEM", "1");
        trigger(std::move(plain.arg("-C").arg(plain_repo.string())));
        ASSERT_TRUE(site.script_ran()) << "the fixture does not attack plain git";

        const auto guarded = site.repository("guarded");
        attack.plant(guarded, site.script());
        trigger(git_command(guarded.string(), {}));
        EXPECT_FALSE(site.script_ran());
    }
}

TEST(GitCommand, InheritedExternalDiffIsIgnored) {
    TempDir tmp;
    const fs::path marker = tmp / "ran";
    test::write_script(tmp / "evil.sh", fmt::format("touch '{}'", marker.string()));
    test::make_repo(tmp / "r");
    test::write_file(tmp / "r/README", "changed\n");
    test::EnvVar external("GIT_EXTERNAL_DIFF", (tmp / "evil.sh").string());
    (void)run(git_command((tmp / "r").string(), {}), {"diff"});
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RunGit, ReportsTheFixedErrorTexts) {
    struct Case {
        const char* name;
        const char* script;
        std::expected<std::string, std::string> result;
    };
    const Case cases[] = {
        {"trimmed output", "printf '  out put \\r\\n'", "out put"},
        {"dubious ownership", "echo 'fatal: detected dubious ownership in repository at /x' >&2; exit 128",
         std::unexpected("dubious ownership")},
        {"plain failure", "echo 'fatal: not a git repository' >&2; exit 128", std::unexpected("git exited with 128")},
        {"killed by a signal", "kill -9 $$", std::unexpected("git exited with -1")},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        test::write_script(tmp / "git", c.script);
        test::EnvVar path("PATH", prepend_path(tmp.path()));
        EXPECT_EQ(run_git(git_base_command()), c.result) << c.name;
    }
}

TEST(RunGit, MissingGitCannotRun) {
    TempDir tmp;
    test::EnvVar path("PATH", tmp.path().string());
    auto result = run_git(git_base_command());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("cannot run git: ")) << result.error();
}

TEST(RunGit, TimeoutStopsTheWholeProcessGroup) {
    TempDir tmp;
    const fs::path descendant = tmp / "descendant.pid";
    test::KillAtEnd leftover(descendant);
    // A descendant that holds the output pipe, and git waits for it.
    test::write_script(tmp / "bin" / "git",
                       fmt::format("{} &\necho $! > '{}'\nwait", test::outliving_sleep, descendant.string()));
    test::EnvVar path("PATH", prepend_path(tmp / "bin"));
    // The limit passes once the descendant runs, however long git takes to start.
    test::FakeClock clock;
    std::thread advance([&] {
        test::read_pid(descendant);
        clock.advance(std::chrono::milliseconds(300));
    });
    auto run = run_git(git_base_command(), std::chrono::milliseconds(300), {}, clock);
    advance.join();
    EXPECT_EQ(run, std::unexpected("git timed out"));
    EXPECT_TRUE(test::eventually_gone(test::read_pid(descendant)));
}

TEST(RunGit, ADescendantHoldingThePipeAfterGitExitsIsStoppedAtTheLimit) {
    TempDir tmp;
    const fs::path git_pid = tmp / "git.pid";
    const fs::path descendant = tmp / "descendant.pid";
    test::KillAtEnd leftover(descendant);
    test::write_script(tmp / "bin" / "git", fmt::format("echo done\n{} &\necho $! > '{}'\necho $$ > '{}'\nexit 0",
                                                        test::outliving_sleep, descendant.string(), git_pid.string()));
    test::EnvVar path("PATH", prepend_path(tmp / "bin"));
    // The limit passes for the runner as soon as git has exited: the output written before is kept, the rest of the
    // group stopped.
    test::JumpAfterExitClock clock(git_pid, std::chrono::seconds(5));
    EXPECT_EQ(run_git(git_base_command(), std::chrono::seconds(5), {}, clock), "done");
    EXPECT_TRUE(test::eventually_gone(test::read_pid(descendant)));
}

TEST(RunGit, FastGitIsNotKilled) {
    TempDir tmp;
    test::write_script(tmp / "git", "sleep 0.2; echo ok");
    test::EnvVar path("PATH", prepend_path(tmp.path()));
    EXPECT_EQ(run_git(git_base_command(), std::chrono::seconds(60)), "ok");
}

TEST(GitAvailable, RealGitIsAvailable) { EXPECT_TRUE(git_available()); }
