#include "zembra/selection/selection_build.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "support/file_times.hpp"
#include "support/git_fixture.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/user_home.hpp"
#include "zembra/home/home.hpp"

namespace fs = std::filesystem;
using zembra::SelectionItem;
using zembra::SelectionItemKind;
using zembra::test::EnvVar;
using zembra::test::git;
using zembra::test::make_repo;
using zembra::test::TempDir;
using zembra::test::write_file;
using Strings = std::vector<std::string>;

namespace {

Strings keys_of(const std::vector<SelectionItem>& items) {
    Strings out;
    for (const auto& i : items) out.push_back(i.key);
    return out;
}

bool has(const Strings& list, std::string_view text) { return std::ranges::find(list, text) != list.end(); }

class BuildSelection : public ::testing::Test {
protected:
    TempDir root;
    zembra::test::UserHomeEnv home{(root / "home").string()};
    EnvVar zembra_home{"ZEMBRA_HOME", (root / "zhome").string()};
    EnvVar appdata{"APPDATA", std::nullopt};
    EnvVar xdg{"XDG_CONFIG_HOME", std::nullopt};
    EnvVar global_config{"GIT_CONFIG_GLOBAL", (root / "home/.gitconfig").string()};
    EnvVar no_system_config{"GIT_CONFIG_NOSYSTEM", "1"};

    std::vector<SelectionItem> build(const std::vector<fs::path>& folders, bool configs = false,
                                     const zembra::ScanOptions& options = zembra::default_scan_options()) {
        auto items = zembra::build_selection(folders, configs, options);
        if (!items) throw std::runtime_error(items.error().display());
        return std::move(*items);
    }

    // Makes `git status` fail in the repository while discovery still reads it as a healthy one.
    static void break_index(const fs::path& repo) { write_file(repo / ".git/index", "not an index"); }
};

}  // namespace

TEST_F(BuildSelection, FolderItemThenItsCapturedRepositories) {
    const auto work = root / "work";
    make_repo(work / "beta");
    make_repo(work / "alpha");
    write_file(work / "alpha/new.txt", "untracked\n");
    write_file(work / "notes.txt", "plain\n");
    write_file(work / "CLAUDE.md", "agent\n");

    // A second spelling of the same folder adds nothing.
    const auto items = build({work, work / "."});
    ASSERT_EQ(keys_of(items), (Strings{"folder:" + work.string(), "repo:" + (work / "alpha").string(),
                                       "repo:" + (work / "beta").string()}));
    const auto& folder = items[0];
    EXPECT_EQ(folder.kind, SelectionItemKind::Folder);
    EXPECT_EQ(folder.name, "work");
    EXPECT_EQ(folder.left_out_paths, (std::vector<fs::path>{work / "alpha", work / "beta"}));
    // The repositories left out are items of their own: a note on the folder, not a warning, nor on its pack.
    EXPECT_EQ(folder.info, (Strings{"agent files: 1 (CLAUDE.md)", "skipped alpha (stored as a separate repo item)",
                                    "skipped beta (stored as a separate repo item)"}));
    EXPECT_FALSE(has(folder.warnings, "skipped alpha (stored as a separate repo item)"));
    EXPECT_FALSE(has(folder.pack.warnings, "skipped alpha (stored as a separate repo item)"));
    EXPECT_EQ(folder.files, 2u);

    const auto& alpha = items[1];
    EXPECT_EQ(alpha.kind, SelectionItemKind::Repo);
    EXPECT_EQ(alpha.name, "alpha");
    EXPECT_EQ(alpha.pack.name, "repos/alpha");
    ASSERT_EQ(alpha.extra_packs.size(), 1u);
    EXPECT_EQ(alpha.extra_packs[0].name, "repos-files/alpha");
    // An untracked file is no credential: the repository is not secret.
    EXPECT_FALSE(alpha.secret);
    ASSERT_EQ(alpha.info.size(), 2u);
    EXPECT_TRUE(alpha.info[0].starts_with("repo: no remote, branch main, ")) << alpha.info[0];
    EXPECT_EQ(alpha.info[1], "1 changed/untracked files, 0 ignored; unpushed commits: yes (full bundle)");
    EXPECT_EQ(alpha.bytes, alpha.pack.size + alpha.extra_packs[0].size);
    EXPECT_TRUE(items[2].extra_packs.empty());
    for (const auto& item : items) EXPECT_TRUE(item.included);
}

TEST_F(BuildSelection, ChosenRepositoryAndNestedChoicesGiveOneItem) {
    const auto app = root / "app";
    make_repo(app);
    const auto items = build({app, root.path()});
    // The repository chosen itself is an item of its own; the enclosing folder does not repeat it.
    ASSERT_EQ(keys_of(items), (Strings{"repo:" + app.string(), "folder:" + root.path().string()}));
    EXPECT_EQ(items[0].pack.name, "repos/app");
    EXPECT_EQ(items[1].left_out_paths, (std::vector<fs::path>{app}));
}

TEST_F(BuildSelection, RepositoriesNestedInWhatAChosenRepositoryIgnoresAreItemsOfTheirOwn) {
    const auto dotfiles = root / "dotfiles";
    make_repo(dotfiles);
    write_file(dotfiles / ".gitignore", "*\n");
    make_repo(dotfiles / "projects/app");
    const auto items = build({dotfiles});
    ASSERT_EQ(keys_of(items), (Strings{"repo:" + dotfiles.string(), "repo:" + (dotfiles / "projects/app").string()}));
    EXPECT_EQ(items[0].pack.name, "repos/dotfiles");
    EXPECT_EQ(items[1].pack.name, "repos/app");
}

// Each attack makes git run a script that leaves a marker file, through a command the scan and the capture run.
// That command run by plain git shows that the attack works; scanning the same repository must run nothing.
TEST_F(BuildSelection, HostileRepositoryRunsNothing) {
    const Strings status = {"status", "--porcelain=v1", "-z", "--untracked-files=all"};
    const Strings diff = {"diff", "--binary", "--no-textconv", "--no-ext-diff", "--full-index", "--no-color"};
    struct Attack {
        const char* name;
        std::function<void(const fs::path& repo, const fs::path& script)> plant;
        Strings trigger;
    };
    auto filter_attack = [](const char* variable) {
        return [variable](const fs::path& repo, const fs::path& script) {
            write_file(repo / ".gitattributes", "*.txt filter=evil\n");
            git(repo, {"config", fmt::format("filter.evil.{}", variable), script.string()});
            write_file(repo / "a.txt", "changed\n");
        };
    };
    const Attack attacks[] = {
        {"fsmonitor",
         [](auto& repo, auto& script) {
             git(repo, {"config", "core.fsmonitor", script.string()});
         },
         status},
        {"clean filter", filter_attack("clean"), diff},
        {"process filter", filter_attack("process"), diff},
        {"clean filter of a submodule",
         [](auto& repo, auto& script) {
             const auto lib = repo.parent_path() / "lib";
             make_repo(lib);
             git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
             git(repo, {"commit", "-q", "-m", "lib"});
             // Configured in the submodule's own repository, where the outer one's overrides do not reach.
             git(repo / "lib", {"config", "filter.evil.clean", script.string()});
             write_file(repo / "lib/.gitattributes", "README filter=evil\n");
             // Same size, other content: git must read the file through the filter to tell.
             write_file(repo / "lib/README", "HELLO\n");
             zembra::test::set_modified_unix_seconds(repo / "lib/README", 1);
         },
         status},
        {"signature check of a signed stash", zembra::test::plant_signed_stash, {"stash", "list"}},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        zembra::test::AttackSite site;
        const auto plain = site.repository("plain/repo");
        attack.plant(plain, site.script());
        try {
            git(plain, attack.trigger);
        } catch (const std::runtime_error&) {}
        ASSERT_TRUE(site.script_ran()) << "the fixture does not attack plain git";

        const auto guarded = site.repository("guarded/repo");
        attack.plant(guarded, site.script());
        const auto items = build({guarded.parent_path()});
        EXPECT_TRUE(std::ranges::any_of(items, [](const SelectionItem& i) { return i.pack.name == "repos/repo"; }));
        EXPECT_FALSE(site.script_ran());
    }
}

TEST_F(BuildSelection, NamesWindowsCannotStoreAreNamedOncePerItem) {
    const auto work = root / "work";
    write_file(work / "aux.txt", "x\n");
    write_file(work / "notes: 2024/a.txt", "y\n");
    make_repo(work / "web:app");
    const auto items = build({work});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(has(items[0].warnings,
                    "would not restore on Windows: aux.txt (reserved Windows device name) and 2 more names"));
    EXPECT_TRUE(has(items[1].warnings,
                    "would not restore on Windows: repos/web:app (character not allowed on Windows in name)"));
}

// A large tree's names are checked in stretches side by side: the counts add up, and the first name named is the
// first in the item's order, whichever stretch found it.
TEST_F(BuildSelection, RefusedNamesOfALargeTreeAreCountedWholeAndInOrder) {
    const auto work = root / "work";
    write_file(work / "a/nul.txt", "x\n");
    fs::create_directories(work / "many");
    for (int i = 0; i < 40000; ++i) std::ofstream(work / "many" / fmt::format("f{:05}", i)).put('x');
    write_file(work / "m/.git/x", "y\n");
    write_file(work / "zz/aux.txt", "z\n");
    write_file(work / "zz/con.md", "z\n");
    const auto items = build({work});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(has(items[0].warnings,
                    "would not restore on Windows: a/nul.txt (reserved Windows device name) and 2 more names"))
        << fmt::format("{}", fmt::join(items[0].warnings, "\n"));
    EXPECT_TRUE(has(items[0].warnings, "will not be restored as files: m/.git (a '.git' path) and 1 more names"))
        << fmt::format("{}", fmt::join(items[0].warnings, "\n"));
}

// A ".git" that git does not take as a repository is packed with its folder, and the scan says that no restore
// writes it back.
TEST_F(BuildSelection, ADotGitThatIsNoRepositoryIsNamedAsNotRestored) {
    const auto work = root / "work";
    write_file(work / "old/.git/config", "[core]\n\tfsmonitor = sh -c evil\n");
    write_file(work / "old/notes.txt", "kept\n");
    const auto items = build({work});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(has(items[0].warnings, "will not be restored as files: old/.git (a '.git' path) and 1 more names"))
        << fmt::format("{}", fmt::join(items[0].warnings, "\n"));
}

TEST_F(BuildSelection, UniqueNamesForFoldersAndRepositories) {
    make_repo(root / "a/app/app");
    fs::create_directories(root / "b/app");
    const auto items = build({root / "a/app", root / "b/app"});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].pack.name, "app");
    EXPECT_EQ(items[1].pack.name, "repos/app-r");
    EXPECT_EQ(items[2].pack.name, "app-2");
}

TEST_F(BuildSelection, FailedCaptureFallsBackToAPlainFolderAndRenamesAClashingCapture) {
    make_repo(root / "x/dev");
    make_repo(root / "y/dev");
    write_file(root / "y/dev/.env", "TOKEN=1\n");
    break_index(root / "y/dev");

    const auto items = build({root / "x", root / "y"});
    ASSERT_EQ(items.size(), 4u);
    const auto& captured = items[1];
    const auto& fallback = items[3];
    // The plain folder takes the name "dev"; the repository captured earlier is captured again as "dev-r".
    EXPECT_EQ(captured.pack.name, "repos/dev-r");
    EXPECT_EQ(captured.name, "dev-r");
    EXPECT_EQ(fallback.pack.name, "dev");
    EXPECT_EQ(fallback.kind, SelectionItemKind::Repo);
    EXPECT_EQ(fallback.key, "repo:" + (root / "y/dev").string());
    ASSERT_GE(fallback.warnings.size(), 2u);
    EXPECT_EQ(fallback.warnings[0], "git history was not captured (plain folder fallback)");
    EXPECT_TRUE(fallback.warnings[1].starts_with("could not capture dev with git: git: git exited with 128: "))
        << fallback.warnings[1];
    EXPECT_FALSE(has(fallback.warnings, "skipped directory .git"));
    EXPECT_TRUE(fallback.secret);
    for (const auto& e : fallback.pack.entries) EXPECT_FALSE(e.p.starts_with(".git/") || e.p == ".git") << e.p;
}

TEST_F(BuildSelection, RefusedRepositoryIsAPlainFolderWithoutACaptureLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the repository to another user";
    EnvVar sudo("SUDO_UID", std::nullopt);
    const auto app = root / "theirs";
    make_repo(app);
    ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((app / ".git").c_str(), 65534, 65534), 0);
    const auto items = build({app});
    ASSERT_EQ(items.size(), 1u);
    const auto& w = items[0].warnings;
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], "git history was not captured (plain folder fallback)");
    EXPECT_TRUE(w[1].starts_with("git refuses this repository (dubious ownership)")) << w[1];
    EXPECT_EQ(items[0].pack.name, "theirs");
}

TEST_F(BuildSelection, ConfigurationItemsErrorsAndCancel) {
    const auto work = root / "work";
    fs::create_directories(work);
    write_file(root / "home/.gitconfig", "[user]\n\tname = Test\n");
    EXPECT_FALSE(has(keys_of(build({work}, false)), "config:git"));
    EXPECT_TRUE(has(keys_of(build({work}, true)), "config:git"));

    auto missing = zembra::build_selection({root / "missing"}, false, zembra::default_scan_options());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().display().starts_with("io error: cannot scan folder " + (root / "missing").string() + ": "))
        << missing.error().display();

    auto options = zembra::default_scan_options();
    options.cancel = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = zembra::build_selection({work}, true, options);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, zembra::PackError::Kind::Cancelled);
}

// Repositories are captured on several threads ahead of the build; what the build gives is still made in its own
// order, and a repository that fails is only its own plain folder.
TEST_F(BuildSelection, CapturesMadeAtOnceKeepTheOrderNamesAndFailuresOfOneAfterAnother) {
    const auto work = root / "work";
    Strings expected_keys = {"folder:" + work.string()};
    for (int i = 0; i < 12; ++i) {
        const auto name = fmt::format("p{:02}", i);
        make_repo(work / name);
        write_file(work / name / (name + ".txt"), name + "\n");
        expected_keys.push_back("repo:" + (work / name).string());
    }
    // The first "dev" fails, so the second no longer gets the name it was captured under ahead ("dev-2") but
    // "dev-r": it is captured again, and the capture made ahead leaves nothing behind.
    make_repo(work / "x/dev");
    make_repo(work / "y/dev");
    break_index(work / "x/dev");
    expected_keys.push_back("repo:" + (work / "x/dev").string());
    expected_keys.push_back("repo:" + (work / "y/dev").string());

    const auto items = build({work});
    ASSERT_EQ(keys_of(items), expected_keys);
    for (int i = 0; i < 12; ++i) {
        const auto& item = items[static_cast<std::size_t>(i) + 1];
        const auto name = fmt::format("p{:02}", i);
        EXPECT_EQ(item.pack.name, "repos/" + name);
        ASSERT_EQ(item.extra_packs.size(), 1u) << name;
        EXPECT_EQ(item.extra_packs[0].name, "repos-files/" + name);
        ASSERT_EQ(item.extra_packs[0].entries.size(), 1u) << name;
        EXPECT_EQ(item.extra_packs[0].entries[0].p, name + ".txt");
    }
    const auto& failed = items[13];
    EXPECT_EQ(failed.pack.name, "dev");
    EXPECT_EQ(failed.warnings.at(0), "git history was not captured (plain folder fallback)");
    const auto& second = items[14];
    EXPECT_EQ(second.pack.name, "repos/dev-r");
    const auto record = zembra::test::read_file(second.pack.source_dir / "repo.json");
    EXPECT_NE(record.find("\"dev-r\""), std::string::npos) << record;
    EXPECT_EQ(record.find("\"dev-2\""), std::string::npos) << record;

    // One capture folder for each captured repository, none for the failed one or the one dropped.
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(zembra::repos_work_dir())) folders += entry.is_directory();
    EXPECT_EQ(folders, 13u);
}

TEST_F(BuildSelection, ACancelStopsEveryCaptureUnderWay) {
    const auto work = root / "work";
    for (const char* name : {"a", "b", "slow", "c", "d"}) make_repo(work / name);
    // git as found on PATH, except that the status of "slow" hangs until it is stopped.
    const auto bin = root / "bin";
    const auto marker = root / "slow-pid";
    zembra::test::KillAtEnd leftover(marker);
    write_file(bin / "git", fmt::format("#!/bin/sh\n"
                                        "case \"$*\" in *'{}'*status*) echo $$ > '{}'; exec {};; esac\n"
                                        "exec /usr/bin/git \"$@\"\n",
                                        (work / "slow").string(), marker.string(), zembra::test::outliving_sleep));
    fs::permissions(bin / "git", fs::perms::owner_all);
    EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");

    auto options = zembra::default_scan_options();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    options.cancel = cancel;
    std::optional<std::expected<std::vector<SelectionItem>, zembra::PackError>> result;
    std::thread scan([&] { result = zembra::build_selection({work}, false, options); });
    // Bounded: the capture of "slow" starts within the scan's first steps.
    for (int i = 0; i < 6000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int pid = zembra::test::read_pid(marker);
    cancel->store(true);
    scan.join();
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, zembra::PackError::Kind::Cancelled);
    EXPECT_TRUE(zembra::test::eventually_gone(pid));
}
