#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "support/git_fixture.hpp"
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
                                                    "-c", "diff.external="};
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

// Each attack makes git run a script that leaves a marker file. The plain git run shows that the attack works;
// the same command built by git_command must run nothing.
TEST(GitCommand, HostileRepositoryRunsNothing) {
    struct Attack {
        const char* name;
        std::function<void(const fs::path& repo, const fs::path& script)> plant;
        std::vector<std::string> trigger;
        bool plain_git_runs_it;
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
         {"status"},
         true},
        {"hook",
         [](auto& repo, auto& script) { fs::copy_file(script, repo / ".git/hooks/post-checkout"); },
         {"checkout", "-q", "-b", "other"},
         true},
        {"hooks path",
         [](auto& repo, auto& script) {
             fs::create_directories(repo / "myhooks");
             fs::copy_file(script, repo / "myhooks/post-checkout");
             git(repo, {"config", "core.hooksPath", "myhooks"});
         },
         {"checkout", "-q", "-b", "other"},
         true},
        {"hooks in a folder named NUL",
         [](auto& repo, auto& script) {
             fs::create_directories(repo / "NUL");
             fs::copy_file(script, repo / "NUL/post-checkout");
             git(repo, {"config", "core.hooksPath", "NUL"});
         },
         {"checkout", "-q", "-b", "other"},
         true},
        {"clean filter", filter_attack("evil", "clean"), {"diff", "--no-ext-diff"}, true},
        {"clean filter with a dotted name", filter_attack("a.b", "clean"), {"diff", "--no-ext-diff"}, true},
        {"process filter", filter_attack("evil", "process"), {"add", "a.txt"}, true},
        {"smudge filter",
         [filter = filter_attack("evil", "smudge")](auto& repo, auto& script) {
             filter(repo, script);
             fs::remove(repo / "a.txt");
         },
         {"checkout", "--", "a.txt"},
         true},
        {"external diff",
         [](auto& repo, auto& script) {
             git(repo, {"config", "diff.external", script.string()});
             test::write_file(repo / "a.txt", "changed\n");
         },
         {"diff"},
         true},
        {"pager",
         [](auto& repo, auto& script) {
             git(repo, {"config", "core.pager", script.string()});
         },
         {"-p", "log"},
         false},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        TempDir tmp;
        const fs::path marker = tmp / "ran";
        const fs::path script = tmp / "evil.sh";
        test::write_script(script, fmt::format("touch '{}'\ncat", marker.string()));
        auto prepare = [&](const fs::path& repo) {
            test::make_repo(repo);
            test::write_file(repo / "a.txt", "base\n");
            git(repo, {"add", "a.txt"});
            git(repo, {"commit", "-q", "-m", "a"});
            attack.plant(repo, script);
        };
        if (attack.plain_git_runs_it) {
            prepare(tmp / "plain");
            try {
                git(tmp / "plain", attack.trigger);
            } catch (const std::runtime_error&) {}
            ASSERT_TRUE(fs::exists(marker)) << "the fixture does not attack plain git";
            fs::remove(marker);
        }
        prepare(tmp / "guarded");
        (void)run(git_command((tmp / "guarded").string(), {}), attack.trigger);
        EXPECT_FALSE(fs::exists(marker));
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
    // A descendant that holds the output pipe would keep the readers waiting if only git were killed.
    test::write_script(tmp / "git", "sleep 30 &\nsleep 30");
    test::EnvVar path("PATH", prepend_path(tmp.path()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(git_base_command(), std::chrono::milliseconds(300)), std::unexpected("git timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RunGit, DescendantHoldingThePipeAfterExitDoesNotHang) {
    TempDir tmp;
    test::write_script(tmp / "git", "echo done\nsleep 30 &\nexit 0");
    test::EnvVar path("PATH", prepend_path(tmp.path()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(git_base_command(), std::chrono::milliseconds(300)), "done");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RunGit, FastGitIsNotKilled) {
    TempDir tmp;
    test::write_script(tmp / "git", "sleep 0.2; echo ok");
    test::EnvVar path("PATH", prepend_path(tmp.path()));
    EXPECT_EQ(run_git(git_base_command(), std::chrono::milliseconds(5000)), "ok");
}

TEST(GitAvailable, RealGitIsAvailable) { EXPECT_TRUE(git_available()); }
