/*
 * Tests for plan_restore, which compares staged backup items with what already exists under a
 * target folder and gives each entry an action: create, identical, different or skip, with notes
 * and warnings. Also tested are check_location_safe and outside_target. StagedFixture builds
 * staged items with chained calls, and the second test reads their staging folders as i0, i1, ...
 * in order. The fixture's plan() runs plan_restore and fails the test on error. Existing items are
 * inspected without following links or opening FIFOs, and redirected items go to the locations
 * passed in, each checked for links on the way.
 */
#include "zembra/restore/plan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_times.hpp"
#include "support/staged_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/user_home.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using K = PlanAction::Kind;
using test::write_file;

// Linear search by entry path; throwing on a missing path fails the test instead of reading past
// the entries.
const EntryPlan& entry_at(const RestorePlan& plan, std::string_view path) {
    for (const EntryPlan& e : plan.entries)
        if (e.path == path) return e;
    throw std::runtime_error("no entry " + std::string(path));
}

struct Plan : ::testing::Test {
    test::StagedFixture fixture;
    fs::path target = fixture.root() / "target";

    RestorePlan plan(const std::map<std::string, fs::path>& locations = {}) {
        auto made = plan_restore(fixture.staged(), target, locations);
        // An empty plan on failure lets later expectations fail instead of using a missing value.
        EXPECT_TRUE(made) << made.error().display();
        return made ? *made : RestorePlan{};
    }
};

TEST_F(Plan, EverythingIsCreatedInATargetThatDoesNotExistYet) {
    fixture.item("work").dir("src").file("src/a.txt", "a").link("l", "src/a.txt");
    const RestorePlan p = plan();
    EXPECT_FALSE(p.target_exists);
    ASSERT_EQ(p.entries.size(), 3u);
    for (const EntryPlan& e : p.entries) EXPECT_EQ(e.action.kind, K::Create) << e.path;
    // An entry's destination is target/<item name>/<path>, and a file's source is under the
    // staging folder's i0.
    EXPECT_EQ(entry_at(p, "src/a.txt").dest, target / "work/src/a.txt");
    EXPECT_EQ(entry_at(p, "src/a.txt").source, fixture.staged().staging_dir / "i0/src/a.txt");
    // A link has no staged source file.
    EXPECT_FALSE(entry_at(p, "l").source);
}

TEST_F(Plan, RefusesATargetThatIsALinkOrAFileAndAnUnsafePath) {
    fixture.item("work").file("a", "a");
    fs::create_directory(fixture.root() / "real");
    fs::create_directory_symlink(fixture.root() / "real", target);
    auto linked = plan_restore(fixture.staged(), target, {});
    ASSERT_FALSE(linked);
    // The target is refused as a link even though it points at a real folder.
    EXPECT_EQ(linked.error().kind, PlanTargetError::Kind::TargetIsLink);

    write_file(fixture.root() / "file", "x");
    auto file = plan_restore(fixture.staged(), fixture.root() / "file", {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(),
              "the target " + (fixture.root() / "file").string() + " exists but is not a folder");

    test::StagedFixture unsafe;
    unsafe.item("work").file("a/../b", "x");
    auto climbing = plan_restore(unsafe.staged(), unsafe.root() / "t", {});
    ASSERT_FALSE(climbing);
    // The unsafe path appears quoted, as quoted_form renders it.
    EXPECT_EQ(climbing.error().display(), "unsafe path in item i0: \"a/../b\"");
}

TEST_F(Plan, ComparesWhatIsAlreadyThereWithoutFollowingLinks) {
    fixture.item("w")
        .file("same", "bytes")
        .file("other-bytes", "bytes")
        .file("other-size", "bytes")
        .dir("dir-over-file")
        .file("dir-over-file/child", "c")
        .file("file-over-dir", "x")
        .dir("dir-over-link")
        .file("dir-over-link/child", "c")
        .link("same-link", "some/where")
        .link("other-link", "some/where")
        .file("fifo", "");
    const fs::path w = target / "w";
    write_file(w / "same", "bytes");
    // Same size and bytes with a different modification time still count as identical.
    test::set_modified_unix_seconds(w / "same", 12345);  // times never count
    write_file(w / "other-bytes", "BYTES");
    write_file(w / "other-size", "longer bytes");
    write_file(w / "dir-over-file", "a file");
    fs::create_directories(w / "file-over-dir");
    fs::create_directories(fixture.root() / "elsewhere");
    fs::create_directory_symlink(fixture.root() / "elsewhere", w / "dir-over-link");
    fs::create_symlink("some/where", w / "same-link");
    fs::create_symlink("some\\where", w / "other-link");  // stored bytes differ: not the same link here
    ASSERT_EQ(::mkfifo((w / "fifo").c_str(), 0600), 0);   // never opened: the plan must not hang on it

    const RestorePlan p = plan();
    EXPECT_TRUE(p.target_exists);
    EXPECT_EQ(entry_at(p, "same").action.kind, K::Identical);
    EXPECT_EQ(entry_at(p, "other-bytes").action.kind, K::Different);
    EXPECT_EQ(entry_at(p, "other-size").action.kind, K::Different);
    EXPECT_EQ(entry_at(p, "dir-over-file").action.kind, K::Different);
    EXPECT_EQ(entry_at(p, "dir-over-file/child").action.kind, K::Create);
    // Entries below an item that will be replaced are created and carry this note.
    EXPECT_EQ(entry_at(p, "dir-over-file/child").note, "parent will be replaced");
    EXPECT_EQ(entry_at(p, "file-over-dir").action.kind, K::Different);
    EXPECT_EQ(entry_at(p, "dir-over-link").note,
              "existing item is a symbolic link; it will be renamed to .bak and replaced");
    EXPECT_EQ(entry_at(p, "dir-over-link/child").note, "parent will be replaced");
    EXPECT_EQ(entry_at(p, "same-link").action.kind, K::Identical);
    EXPECT_EQ(entry_at(p, "other-link").action.kind, K::Different);
    // A FIFO where a file is staged counts as different.
    EXPECT_EQ(entry_at(p, "fifo").action.kind, K::Different);
}

TEST_F(Plan, ALinkOrFileOnTheWaySkipsTheEntriesBelowIt) {
    fixture.item("w").file("through-link/f", "x").file("through-file/f", "x");
    fs::create_directories(fixture.root() / "outside");
    fs::create_directories(target / "w");
    fs::create_directory_symlink(fixture.root() / "outside", target / "w/through-link");
    write_file(target / "w/through-file", "");
    const RestorePlan p = plan();
    // Entries below a link or a file that is already in place are skipped rather than written
    // through it.
    EXPECT_EQ(entry_at(p, "through-link/f").action, PlanAction::skip("path goes through a symlink or a file"));
    EXPECT_EQ(entry_at(p, "through-file/f").action, PlanAction::skip("path goes through a symlink or a file"));
}

TEST_F(Plan, RedirectedItemsGoToTheirLocationUnlessALinkIsOnTheWay) {
    // A home folder that holds none of the test's folders, so every location is checked from "/".
    test::UserHomeEnv home_env{"/nonexistent-home"};
    fixture.item("configs/zed").file("settings.json", "{}").item("configs/vscode").file("settings.json", "{}");
    const fs::path real = fixture.root() / "profile/zed";
    fs::create_directories(fixture.root() / "elsewhere");
    fs::create_directory_symlink(fixture.root() / "elsewhere", fixture.root() / "linked");
    const fs::path below_link = fixture.root() / "linked/Code/User";
    const RestorePlan p = plan({{"configs/zed", real}, {"configs/vscode", below_link}});
    // Both items count as redirected, even though the second is skipped.
    EXPECT_EQ(p.redirected, (std::set<std::string>{"configs/zed", "configs/vscode"}));
    EXPECT_EQ(p.entries[0].dest, real / "settings.json");
    EXPECT_EQ(p.entries[0].action.kind, K::Create);
    // Entries follow item order; the location under a linked folder is skipped with a reason
    // naming the link.
    EXPECT_EQ(p.entries[1].action,
              PlanAction::skip("restore location is not safe: " + (fixture.root() / "linked").string() +
                               " is a symbolic link or a file"));
    // Each redirected item adds a warning under its display name, the skipped one included.
    EXPECT_EQ(
        p.warnings,
        (std::vector<std::string>{
            "Zed settings, keymap, snippets and themes is restored to its real location: " + real.string(),
            "VS Code settings, keybindings and snippets is restored to its real location: " + below_link.string()}));
}

TEST_F(Plan, EntriesStagingLeftOutAreSkippedWithItsNoteAndOnlyUnusedNotesWarnNamingTheItemAsShown) {
    fixture.item("w")
        .file("kept", "k")
        .file("aux", "x")
        .not_staged("aux", "reserved Windows device name")
        .link("l", "kept")
        .warning("file too large (over 20 MiB), skipped: big");
    // A note matching an entry ("l") is used up and raises no warning of its own.
    fixture.staged().notes.push_back(StageNote{"i0", "l", "symlink not restored in staging (target kept)"});
    fixture.staged().notes.push_back(StageNote{"i0", "gone", "some other note"});
    // A name no Linux file system holds, so staging could not have written it either.
    const std::string long_name(256, 'n');
    Entry too_long_entry;
    too_long_entry.p = long_name;
    too_long_entry.size = 0;
    // Added straight to the last item's manifest entries, with no staged file behind it.
    fixture.staged().manifest.items.back().entries.push_back(too_long_entry);
    // Notes left over on items that a user knows by another name: a repository's raw files, a secret set.
    fixture.item("repos-files/alpha").link("notes/todo-link", "todo.txt").warning("a raw file changed while read");
    fixture.staged().notes.push_back(
        StageNote{"i1", "notes/todo-link", "symlink not restored in staging (target todo.txt)"});
    // A note on the item's own path warns under the item's short name.
    fixture.staged().notes.push_back(StageNote{"i1", "repos-files/alpha", "whole item note"});
    fixture.item("configs/ssh");
    // A note on a secret item is replaced by a generic text, so the named file does not appear.
    fixture.staged().notes.push_back(StageNote{"i2", "id_ed25519", "lies under file \"x\""});

    const RestorePlan p = plan();
    EXPECT_EQ(entry_at(p, "aux").action, PlanAction::skip("reserved Windows device name"));
    const EntryPlan& too_long = entry_at(p, long_name);
    EXPECT_EQ(too_long.action, PlanAction::skip("not restorable on this system"));
    // A name that cannot be restored is placed under target/_invalid_ and prefixed with its staged
    // item's folder name.
    EXPECT_EQ(too_long.dest, target / "_invalid_" / ("i0-" + long_name));
    // Unused notes come first in item order, then item warnings in item order.
    EXPECT_EQ(p.warnings, (std::vector<std::string>{"gone in w: some other note", "alpha: whole item note",
                                                    "SSH keys and config [SECRET]: an entry was not staged",
                                                    "w: file too large (over 20 MiB), skipped: big",
                                                    "alpha: a raw file changed while read"}));
}

TEST(CheckLocationSafe, StopsAtTheFirstMissingFolderAndRefusesLinksAndFiles) {
    // A home folder that holds none of the test's folders, so every location is checked from "/".
    test::UserHomeEnv home_env{"/nonexistent-home"};
    test::TempDir tmp;
    fs::create_directories(tmp / "a/b");
    write_file(tmp / "file", "");
    fs::create_directory_symlink(tmp / "a", tmp / "link");
    // Nothing below the first missing folder is checked, so "missing/link" passes while a link or
    // a file already on the way is refused.
    EXPECT_TRUE(check_location_safe(tmp / "a/b/c/d"));
    EXPECT_TRUE(check_location_safe(tmp / "missing/link"));
    EXPECT_EQ(check_location_safe(tmp / "link/b").error(), (tmp / "link").string() + " is a symbolic link or a file");
    EXPECT_FALSE(check_location_safe(tmp / "file/x"));
}

TEST(OutsideTarget, OnlyALocationNeitherAtNorBelowTheTargetIsOutside) {
    RestorePlan plan;
    plan.target = "/home/you";
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"/home/you", false},       {"/home/you/", false}, {"/home/you/.ssh", false}, {"/home/you/./.ssh", false},
        {"/home/yours/.ssh", true}, {"/home", true},       {"/etc/ssh", true},
    };
    for (const auto& [location, outside] : cases) EXPECT_EQ(outside_target(plan, location), outside) << location;
}

}  // namespace
}  // namespace zembra
