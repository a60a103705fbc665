/*
 * Tests the restore steps that send staged configuration and history items to their real profile
 * folders rather than the target folder. mark_plan_skips turns entries into skips with a reason
 * chosen by item, file and the configs and history switches. find_redirects maps item names to
 * canonical profile folders and warns about unknown items. The end-to-end test runs
 * find_redirects, plan_restore, mark_plan_skips, apply_restore and harden_ssh_folder in that
 * order, with HOME and APPDATA reached through symlinks.
 */
#include "zembra/restore/redirects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_clock.hpp"
#include "support/file_times.hpp"
#include "support/staged_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/user_home.hpp"
#include "zembra/restore/apply.hpp"
#include "zembra/restore/ssh_hardening.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::read_file;
using test::write_file;

// Builds an entry with the default action, whose kind the unchanged cases expect to be Create, and
// with a source set so a skip can be seen to clear it.
EntryPlan planned(std::string item_name, std::string path, PlanAction action = {}) {
    EntryPlan e;
    e.item_name = std::move(item_name);
    e.path = std::move(path);
    e.action = std::move(action);
    e.source = "/staged";
    return e;
}

TEST(MarkPlanSkips, SkipsWhatTheFileApplyMustLeaveAlone) {
    struct Case {
        std::string item;
        std::string path;
        bool configs_on;
        bool history_on;
        std::optional<std::string> reason;  // none: unchanged
    };
    // A repository item is skipped even with every switch on, and configs/extensions gets the
    // installer reason even when configs are off, so that reason wins over --no-configs.
    const Case cases[] = {
        {"repos/app", "repo.json", true, true, "handled by the repository restore"},
        {"repos-files/app", "a.txt", true, true, "handled by the repository restore"},
        {"configs/extensions", "vscode.txt", false, true, "handled by the extension installer"},
        {"configs/vscode", "settings.json", true, true, std::nullopt},
        {"configs/vscode", "workspaceStorage/big.db", true, true, "not an expected vscode config file"},
        {"configs/vscode", "settings.json", false, true, "not restored: --no-configs"},
        {"configs/unknown", "anything", true, true, std::nullopt},  // not redirected: kept whole
        {"history/claude", "p/x.jsonl", true, false, "not restored: --no-history"},
        {"history/claude", "p/x.jsonl", true, true, std::nullopt},
        {"work", "a", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        RestorePlan plan;
        // Only configs/vscode is redirected here, so only its files are filtered by name.
        plan.redirected = {"configs/vscode"};
        plan.entries.push_back(planned(c.item, c.path));
        mark_plan_skips(plan, c.configs_on, c.history_on);
        const EntryPlan& e = plan.entries[0];
        if (c.reason) {
            EXPECT_EQ(e.action, PlanAction::skip(*c.reason)) << c.item << " " << c.path;
            // A skipped entry loses its source, so nothing is copied from staging for it.
            EXPECT_FALSE(e.source);
        } else {
            EXPECT_EQ(e.action.kind, PlanAction::Kind::Create) << c.item << " " << c.path;
        }
    }
}

TEST(MarkPlanSkips, KeepsEarlierReasonsAndWarnsOncePerFilteredItem) {
    RestorePlan plan;
    plan.redirected = {"configs/vscode"};
    // An entry already skipped during staging keeps its reason, though the repository reason would
    // also apply.
    plan.entries.push_back(planned("repos/app", "x", PlanAction::skip("staging's own reason")));
    plan.entries.push_back(planned("configs/vscode", "a.bin"));
    plan.entries.push_back(planned("configs/vscode", "b.bin"));
    mark_plan_skips(plan, true, true);
    EXPECT_EQ(plan.entries[0].action, PlanAction::skip("staging's own reason"));
    // Two filtered vscode files give a single warning for the item, not one per file.
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"VS Code settings, keybindings and snippets: files that are not "
                                                      "an expected vscode config file were skipped."});
}

// A profile in temporary folders: HOME reached through a link, APPDATA through another.
struct Profile : ::testing::Test {
    test::TempDir root;
    fs::path home = root / "real-home";
    fs::path appdata = home / ".config";
    // HOME names a link to real-home and APPDATA a second link inside it, so the expected
    // locations below match only if the found paths are resolved.
    test::UserHomeEnv home_var{(root / "home-link").string()};
    EnvVar appdata_var{"APPDATA", (root / "home-link/config-link").string()};
    // XDG_CONFIG_HOME gets no value, so a setting of the machine running the test cannot take
    // part.
    EnvVar xdg{"XDG_CONFIG_HOME", std::nullopt};

    // The members above are initialised first and name links that do not exist yet; the body
    // creates the real folders and then both links before any test runs.
    Profile() {
        fs::create_directories(appdata);
        fs::create_directory_symlink(home, root / "home-link");
        fs::create_directory_symlink(appdata, home / "config-link");
    }
};

TEST_F(Profile, FindsTheRealLocationsOfConfigurationAndHistory) {
    test::StagedFixture fixture;
    fixture.item("configs/vscode").item("configs/ssh").item("configs/git").item("configs/extensions");
    fixture.item("configs/emacs").item("history/claude").item("history/codex").item("history/other");
    const Redirects r = find_redirects(fixture.staged(), true, true);
    // canonical resolves both links, so each expected location is the real path under real-home.
    const fs::path real_home = fs::canonical(home);
    // Both APPDATA and HOME lead to real-home/.config here, so the VS Code location is Code/User
    // below it either way.
    EXPECT_EQ(r.locations.at("configs/vscode"), real_home / ".config/Code/User");
    EXPECT_EQ(r.locations.at("configs/ssh"), real_home / ".ssh");
    EXPECT_EQ(r.locations.at("configs/git"), real_home);
    EXPECT_EQ(r.locations.at("history/claude"), real_home / ".claude/projects");
    EXPECT_EQ(r.locations.at("history/codex"), real_home / ".codex/sessions");
    // configs/extensions gets no location, as mark_plan_skips leaves it to the extension
    // installer.
    EXPECT_FALSE(r.locations.contains("configs/extensions"));
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"configs/emacs: unknown config, restored under the target folder instead",
                                        "history/other: unknown history, restored under the target folder instead"}));
    // With both switches off nothing is redirected, and unknown items are not reported either.
    const Redirects off = find_redirects(fixture.staged(), false, false);
    EXPECT_TRUE(off.locations.empty());
    EXPECT_TRUE(off.warnings.empty());
}

TEST_F(Profile, RestoresIntoTheProfileOnlyWhereRedirectedAndHardensTheSshFolder) {
    test::StagedFixture fixture;
    // cache/blob.bin is not an expected vscode config file, so only settings.json reaches the
    // profile.
    fixture.item("configs/vscode").file("settings.json", "{\"a\":1}").file("cache/blob.bin", "junk");
    // The staged ssh files carry loose modes, 0644, 0664 and 0755, that the hardening must bring
    // down to 0600.
    fixture.item("configs/ssh")
        .file("id_ed25519", "KEY", 0644)
        .file("config", "Host x", 0664)
        .file("known_hosts", "new host", 0755);
    fixture.item("configs/codex").file("config.toml", "x=1");
    fixture.item("work").file("notes.txt", "n");
    // A link on the way to the codex folder: nothing may be written through it.
    fs::create_directories(root / "elsewhere");
    // home/.codex is a link, so the codex redirect must be refused rather than followed into
    // elsewhere.
    fs::create_directory_symlink(root / "elsewhere", home / ".codex");
    const fs::path target = root / "target";
    // A file already there is replaced, and restricted as the new ones are.
    write_file(home / ".ssh/known_hosts", "old host");
    ::chmod((home / ".ssh/known_hosts").c_str(), 0644);

    const Redirects redirects = find_redirects(fixture.staged(), true, true);
    // plan_restore takes the locations, so redirected items get profile destinations and the rest
    // go under target.
    auto plan = plan_restore(fixture.staged(), target, redirects.locations);
    ASSERT_TRUE(plan) << plan.error().display();
    mark_plan_skips(*plan, true, true);
    test::FakeClock clock{1767268800};
    ApplyOptions options;
    options.clock = &clock;
    auto report = apply_restore(*plan, options);
    ASSERT_TRUE(report) << report.error().display();
    // Hardening runs after the apply because it works from the files the report lists as created.
    harden_ssh_folder(*plan, *report);

    const fs::path real_home = fs::canonical(home);
    EXPECT_EQ(read_file(real_home / ".config/Code/User/settings.json"), "{\"a\":1}");
    EXPECT_FALSE(fs::exists(real_home / ".config/Code/User/cache"));
    EXPECT_EQ(read_file(real_home / ".ssh/id_ed25519"), "KEY");
    EXPECT_EQ(test::permission_bits(real_home / ".ssh"), 0700u);
    EXPECT_EQ(test::permission_bits(real_home / ".ssh/id_ed25519"), 0600u);
    EXPECT_EQ(test::permission_bits(real_home / ".ssh/config"), 0600u);
    EXPECT_EQ(read_file(real_home / ".ssh/known_hosts"), "new host");
    // The replaced known_hosts ends at 0600 although the old one was 0644 and the staged one 0755.
    EXPECT_EQ(test::permission_bits(real_home / ".ssh/known_hosts"), 0600u);
    ASSERT_EQ(report->backed_up.size(), 1u);
    EXPECT_EQ(report->backed_up[0].first, real_home / ".ssh/known_hosts");
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(read_file(target / "work/notes.txt"), "n");
    EXPECT_FALSE(fs::exists(target / "configs"));
    EXPECT_TRUE(report->warnings.empty());
    std::vector<std::string> reasons;
    for (const auto& [path, reason] : report->skipped_by_plan) reasons.push_back(reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"not an expected vscode config file",
                                                 "restore location is not safe: " + (real_home / ".codex").string() +
                                                     " is a symbolic link or a file"}));
}

TEST(SshHardening, RestrictsCreatedFilesAndTheFolderOnlyAtItsRealLocation) {
    test::TempDir tmp;
    const fs::path ssh = tmp / "target/configs/ssh";
    write_file(ssh / "id", "k");
    ::chmod((ssh / "id").c_str(), 0644);
    ::chmod(ssh.c_str(), 0755);
    // The ssh item is not redirected at first, so its base is the target folder and the ssh folder
    // lies below it.
    RestorePlan plan;
    EntryPlan e = planned("configs/ssh", "id");
    e.kind = EntryKind::File;
    e.base = tmp / "target";
    e.dest = ssh / "id";
    plan.entries.push_back(e);
    ApplyReport report;
    harden_ssh_folder(plan, report);  // nothing created: nothing done
    EXPECT_EQ(test::permission_bits(ssh / "id"), 0644u);
    report.created = {ssh / "id"};
    harden_ssh_folder(plan, report);
    EXPECT_EQ(test::permission_bits(ssh / "id"), 0600u);
    EXPECT_EQ(test::permission_bits(ssh), 0755u);  // below the target folder the folder is left as it is
    EXPECT_TRUE(report.warnings.empty());

    // At its real location the folder is restricted too, unless it is a link.
    fs::create_directories(tmp / "real-ssh");
    ::chmod((tmp / "real-ssh").c_str(), 0755);
    fs::create_directory_symlink(tmp / "real-ssh", tmp / "ssh-link");
    // Marking the item redirected makes its base the ssh folder's real location, where the folder
    // itself would be restricted.
    plan.redirected = {"configs/ssh"};
    plan.entries[0].base = tmp / "ssh-link";
    // The destination does not exist, so restricting it fails and shows up as a warning in the
    // report.
    plan.entries[0].dest = tmp / "ssh-link/gone";
    report.created = {plan.entries[0].dest};
    harden_ssh_folder(plan, report);
    // The base is a link, so the folder it leads to keeps 0755.
    EXPECT_EQ(test::permission_bits(tmp / "real-ssh"), 0755u);
    ASSERT_EQ(report.warnings.size(), 1u);  // the file itself is missing
    EXPECT_TRUE(report.warnings[0].starts_with((tmp / "ssh-link/gone").string() + ": cannot restrict permissions: "));
}

}  // namespace
}  // namespace zembra
