/*
 * Integration tests that run real git to find repositories under a folder and read facts about
 * each one. They build repositories with make_repo and git, then check which paths
 * find_repositories returns, in what order, and with which warnings. They also check what
 * inspect_repository reports for branches, remotes, worktrees, LFS and submodules. Further cases
 * check that hostile configuration runs nothing, and that a repository git refuses yields a
 * correctly quoted hint.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zembra/discover/discover.hpp"
#include "zembra/platform/process.hpp"

using namespace zembra;
using test::git;
using test::make_repo;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the user's own git configuration (safe.directory, hooks) out of the test.
class DiscoverTest : public ::testing::Test {
protected:
    TempDir tmp;
    TempDir home;
    test::EnvVar home_var{"HOME", home.path().string()};
    test::EnvVar xdg{"XDG_CONFIG_HOME", std::nullopt};
    test::EnvVar no_system{"GIT_CONFIG_NOSYSTEM", "1"};

    // Keeps the search's order, so comparisons also check the sorting.
    std::vector<fs::path> paths(const RepoSearch& search) {
        std::vector<fs::path> result;
        for (const auto& r : search.repositories) result.push_back(r.path);
        return result;
    }
};

}  // namespace

// The root repository itself is reported, and the search still goes into what it ignores or leaves
// untracked, at any depth. A folder with an excluded name such as node_modules is not entered.
// Results are sorted by path.
TEST_F(DiscoverTest, ScannedRepositoryIsSearchedWhereItLeavesFilesOut) {
    // A home folder kept as a dotfiles repository that ignores everything else.
    make_repo(tmp.path());
    test::write_file(tmp / ".gitignore", "*\n!.gitignore\n!.config/\n!.config/**\n");
    test::write_file(tmp / ".config/tool.conf", "x\n");
    git(tmp.path(), {"add", ".gitignore", ".config"});
    git(tmp.path(), {"commit", "-q", "-m", "dotfiles"});
    make_repo(tmp / "projects/app");             // ignored folder
    make_repo(tmp / "projects/lib/vendor/dep");  // deeper in an ignored folder
    make_repo(tmp / ".config/plugin");           // untracked, inside a tracked folder
    make_repo(tmp / "node_modules/pkg");         // an excluded name is not entered
    fs::create_directories(tmp / "empty");
    auto search = find_repositories(tmp.path(), default_scan_options());
    EXPECT_EQ(paths(search), (std::vector<fs::path>{tmp.path(), tmp / ".config/plugin", tmp / "projects/app",
                                                    tmp / "projects/lib/vendor/dep"}));
    EXPECT_TRUE(search.warnings.empty());
}

// a/x/deps/z is tracked by a/x, so it is not listed separately. The top-level node_modules is
// itself a repository and is reported, while c/node_modules is only a folder and is skipped.
// linked/b is a link, so b/y is not found twice.
TEST_F(DiscoverTest, FindsRepositoriesSortedWithoutEnteringThem) {
    make_repo(tmp / "b/y");
    make_repo(tmp / "a/x");
    make_repo(tmp / "a/x/deps/z");
    git(tmp / "a/x", {"add", "deps/z"});       // tracked by a/x: its own to capture
    make_repo(tmp / "node_modules");           // a repository named like an excluded folder is still found
    make_repo(tmp / "c/node_modules/hidden");  // an ordinary excluded folder is not entered
    fs::create_directories(tmp / "linked");
    fs::create_symlink(tmp / "b", tmp / "linked/b");  // links are not followed
    auto search = find_repositories(tmp.path(), default_scan_options());
    EXPECT_EQ(paths(search), (std::vector<fs::path>{tmp / "a/x", tmp / "b/y", tmp / "node_modules"}));
    EXPECT_TRUE(search.warnings.empty());
}

// Under outer/scan git answers with outer's top folder, so the empty .git at copy is rejected and
// the search goes on inside it, finding .git/found. Under plain git finds no repository at all.
// Both roots give the same first warning.
TEST_F(DiscoverTest, UnusableGitEntryIsSearchedLikeAFolder) {
    // An empty ".git" folder inside another repository's work tree: git reports the enclosing top folder.
    make_repo(tmp / "outer");
    fs::create_directories(tmp / "outer/scan/copy/.git");
    make_repo(tmp / "outer/scan/copy/.git/found");
    // An empty ".git" folder with no repository around it: git finds none.
    fs::create_directories(tmp / "plain/.git");
    for (const fs::path& root : {tmp / "outer/scan", tmp / "plain"}) {
        auto search = find_repositories(root, default_scan_options());
        // The warning names the folder that holds the bad .git: plain itself, or copy under
        // outer/scan.
        const fs::path bad = root == tmp / "plain" ? root : root / "copy";
        ASSERT_FALSE(search.warnings.empty());
        EXPECT_EQ(search.warnings[0],
                  bad.string() + ": .git here is not a valid repository: treated as a plain folder");
        if (root == tmp / "outer/scan") {
            EXPECT_EQ(paths(search), std::vector<fs::path>{bad / ".git/found"});
        }
    }
}

// The folder name cannot be shown as UTF-8, so the warning replaces the bad byte with U+FFFD.
TEST_F(DiscoverTest, WarningNamesAFolderThatIsNotUnicodeInValidText) {
    const fs::path bad = tmp / "caf\xE9";
    fs::create_directories(bad / ".git");
    auto search = find_repositories(tmp.path(), default_scan_options());
    ASSERT_EQ(search.warnings.size(), 1u);
    EXPECT_EQ(search.warnings[0],
              tmp.path().string() + "/caf\uFFFD: .git here is not a valid repository: treated as a plain folder");
}

TEST_F(DiscoverTest, FactsOfTypicalRepositories) {
    make_repo(tmp / "unborn", false);

    make_repo(tmp / "tagged");
    git(tmp / "tagged", {"tag", "v1"});
    git(tmp / "tagged", {"checkout", "-q", "v1"});

    make_repo(tmp / "tracking");
    git(tmp / "tracking", {"remote", "add", "origin", "https://user:pw@example.com/r.git"});
    git(tmp / "tracking", {"update-ref", "refs/remotes/origin/main", "HEAD"});
    git(tmp / "tracking", {"branch", "-q", "--set-upstream-to=origin/main"});
    test::write_file(tmp / "tracking/.gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    test::write_file(tmp / "tracking/.gitmodules", "");

    make_repo(tmp / "other-remote");
    git(tmp / "other-remote", {"remote", "add", "upstream", "git@example.com:o/r.git"});

    make_repo(tmp / "no-url");
    git(tmp / "no-url", {"config", "remote.a\tb.fetch", "+refs/heads/*:refs/remotes/a/*"});

    make_repo(tmp / "planted");  // attributes that never end must not hang the scan
    fs::create_symlink("/dev/zero", tmp / "planted/.gitattributes");

    make_repo(tmp / "main");
    git(tmp / "main", {"worktree", "add", "-q", (tmp / "linked").string()});
    fs::create_directories(tmp / "via-link");
    fs::create_directory_symlink(tmp / "main/.git", tmp / "via-link/.git");

    make_repo(tmp / " padded\t");  // blanks at either end of the folder name are part of git's answer

    // A failed inspection is reported and replaced by default facts, so the remaining checks still
    // run.
    auto facts = [&](const char* name) {
        auto result = inspect_repository(tmp / name);
        EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
        return result.value_or(RepoFacts{});
    };

    auto unborn = facts("unborn");
    EXPECT_EQ(unborn.name, "unborn");
    EXPECT_EQ(unborn.branch, "main");
    EXPECT_FALSE(unborn.head);
    // An unborn repository still reports the branch HEAD points at, but no commit.
    EXPECT_EQ(unborn.warnings, (std::vector<std::string>{"no commits yet (unborn repository)", "no remote"}));

    auto tagged = facts("tagged");
    EXPECT_FALSE(tagged.branch);
    // A detached HEAD gives no branch, and head holds a full 40-character hash.
    EXPECT_EQ(tagged.head->size(), 40u);
    EXPECT_FALSE(tagged.upstream);
    EXPECT_EQ(tagged.warnings, (std::vector<std::string>{"detached HEAD", "no remote"}));

    auto tracking = facts("tracking");
    EXPECT_EQ(tracking.remote_url, "https://user:pw@example.com/r.git");  // redacted only when stored or shown
    EXPECT_EQ(tracking.upstream, "origin/main");
    // lfs comes from a filter=lfs line in .gitattributes, and submodules from the presence of
    // .gitmodules, even an empty one.
    EXPECT_TRUE(tracking.lfs);
    EXPECT_TRUE(tracking.submodules);
    EXPECT_FALSE(tracking.worktree);
    EXPECT_TRUE(tracking.warnings.empty());

    EXPECT_EQ(facts("other-remote").remote_url, "git@example.com:o/r.git");
    EXPECT_EQ(facts("no-url").warnings, std::vector<std::string>{"remote a\\u{9}b has no URL"});

    // A worktree made with git worktree add is flagged, while a folder whose .git is a link to
    // another repository's .git is not.
    EXPECT_TRUE(facts("linked").worktree);
    EXPECT_FALSE(facts("via-link").worktree);
    EXPECT_FALSE(facts("main").lfs);
    EXPECT_FALSE(facts("planted").lfs);
    EXPECT_EQ(facts(" padded\t").name, " padded\t");
}

// The submodule lib is not listed; instead the app that holds it is flagged.
// protocol.file.allow=always lets git add a submodule from a local path.
TEST_F(DiscoverTest, SubmoduleIsNotAnItemOfItsOwn) {
    make_repo(tmp / "lib");
    make_repo(tmp / "scan/app");
    git(tmp / "scan/app",
        {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (tmp / "lib").string(), "lib"});
    auto search = find_repositories(tmp / "scan", default_scan_options());
    ASSERT_EQ(paths(search), std::vector<fs::path>{tmp / "scan/app"});
    EXPECT_TRUE(search.repositories[0].submodules);
}

// Depth counts folders below the root: a repository at depth 8 is found, one at depth 9 is not,
// and the limit gives a single warning.
TEST_F(DiscoverTest, DepthLimit) {
    fs::path deep = tmp.path();
    for (int level = 1; level <= 8; ++level) deep /= std::to_string(level);
    make_repo(deep);                        // depth 8: still found
    make_repo(deep.parent_path() / "x/9");  // depth 9: below a plain folder at depth 8
    auto search = find_repositories(tmp.path(), default_scan_options());
    EXPECT_EQ(paths(search), std::vector<fs::path>{deep});
    EXPECT_EQ(search.warnings,
              std::vector<std::string>{"repository search does not go deeper than 8 levels; deeper repositories may be "
                                       "missing"});
}

// The script shows it ran by creating the marker. It is set as each configured program git might
// run, copied in as hooks, and used in an ext:: remote; after the search the marker must not
// exist.
TEST_F(DiscoverTest, HostileConfigurationRunsNothing) {
    const fs::path marker = tmp / "ran";
    test::write_script(tmp / "evil.sh", fmt::format("touch '{}'\ncat", marker.string()));
    const fs::path repo = tmp / "scan/repo";
    make_repo(repo);
    test::write_file(repo / ".gitattributes", "* filter=evil\n");
    for (const char* key : {"core.fsmonitor", "core.pager", "diff.external", "filter.evil.clean", "filter.evil.smudge",
                            "filter.evil.process", "core.sshCommand", "core.askPass"})
        git(repo, {"config", key, (tmp / "evil.sh").string()});
    for (const char* hook : {"post-checkout", "pre-commit", "reference-transaction", "post-index-change"})
        fs::copy_file(tmp / "evil.sh", repo / ".git/hooks" / hook);
    git(repo, {"remote", "add", "origin", "ext::sh -c touch% " + marker.string()});
    auto search = find_repositories(tmp / "scan", default_scan_options());
    ASSERT_EQ(paths(search), std::vector<fs::path>{repo});
    EXPECT_FALSE(fs::exists(marker));
}

// Root is needed to change the owner. git then refuses the repository, so inspection succeeds with
// no branch or head but with a warning. The folder name holds a quote and a command substitution,
// so the hint single-quotes the path and writes each ' as '\''.
TEST_F(DiscoverTest, RefusedRepositoryGetsAQuotedHint) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the repository to another user";
    test::EnvVar sudo("SUDO_UID", std::nullopt);
    const fs::path repo = tmp / "it's \"$(touch x)\"";
    make_repo(repo);
    ASSERT_EQ(::chown(repo.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((repo / ".git").c_str(), 65534, 65534), 0);
    auto facts = inspect_repository(repo);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_FALSE(facts->branch);
    EXPECT_FALSE(facts->head);
    EXPECT_EQ(facts->name, "it's \"$(touch x)\"");
    const std::string quoted = "'" + tmp.path().string() + "/it'\\''s \"$(touch x)\"'";
    EXPECT_EQ(facts->warnings, std::vector<std::string>{
                                   "git refuses this repository (dubious ownership): run `git config --global --add "
                                   "safe.directory " +
                                   quoted + "` and retry"});

    // What the hint tells the user to paste makes git accept the folder, and runs nothing else.
    platform::Command shell;
    // /bin/sh runs the text between the backticks. x must not appear, which shows the substitution
    // stayed quoted, and afterwards git accepts the repository. The --global write lands under the
    // fixture's temporary HOME.
    shell.program = "/bin/sh";
    std::string pasted = facts->warnings[0];
    pasted = pasted.substr(pasted.find('`') + 1);
    pasted = pasted.substr(0, pasted.find('`'));
    shell.arg("-c").arg(pasted);
    shell.cwd = tmp.path();
    auto child = platform::spawn(shell);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(child->wait()->success());
    EXPECT_FALSE(fs::exists(tmp / "x"));
    auto accepted = inspect_repository(repo);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->branch, "main");
}

// A corrupt index makes git ls-files fail, so the nested repositories cannot be found, and the
// last warning says so.
TEST_F(DiscoverTest, RepositoryWhoseUntrackedFoldersCannotBeListedIsNamedInAWarning) {
    make_repo(tmp.path());
    make_repo(tmp / "projects/app");
    test::write_file(tmp / ".git/index", "not an index");  // ls-files refuses a corrupt index
    auto search = find_repositories(tmp.path(), default_scan_options());
    ASSERT_FALSE(search.warnings.empty());
    EXPECT_NE(search.warnings.back().find("repositories inside it were not searched"), std::string::npos)
        << search.warnings.back();
}
