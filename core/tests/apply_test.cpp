/*
 * Exercises apply_restore on real temporary folders: each test stages items with StagedFixture,
 * plans them into a target with plan_restore, applies the plan with ApplyOptions, and checks both
 * the ApplyReport and what is on disk. The fixed FakeClock makes backup names end in a known
 * stamp. UserHomeEnv points the home folder away from the test folders. FaultyFiles injects an I/O
 * error, or a side effect such as cancelling, at a chosen operation. Several tests change the disk
 * between planning and applying, to show that apply checks each destination again instead of
 * trusting the plan.
 */
#include "zembra/restore/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/fake_clock.hpp"
#include "support/faulty_no_clobber_files.hpp"
#include "support/staged_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/user_home.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::FaultyFiles;
using test::read_file;
using test::write_file;

constexpr std::int64_t noon_2026 = 1767268800;  // 2026-01-01T12:00:00Z
// The suffix expected in backup names such as a.bak-<stamp>; it is what the fake clock's fixed
// time formats to, so it must change together with noon_2026.
constexpr const char* stamp = "20260101-120000";

// Relative paths of everything below dir, recursing into folders; a missing folder or a read error
// ends the walk quietly, so a missing folder gives an empty set. Comparing listings before and
// after an apply catches any extra file, folder or backup left behind.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.insert(fs::relative(it->path(), dir).string());
    return names;
}

// The target is only a path inside the fixture's temporary root; nothing creates it except a test
// or apply itself, which is what the tests that expect it to be absent rely on.
struct Apply : ::testing::Test {
    test::StagedFixture fixture;
    fs::path target = fixture.root() / "target";
    test::FakeClock clock{noon_2026};
    ApplyOptions options;

    // Every apply through options takes backup names from the fixed clock, so they can be
    // predicted.
    Apply() { options.clock = &clock; }

    // Plans the whole staged fixture into target, with optional per-item relocations. A planning
    // failure is recorded as a test failure and an empty plan is returned, so the test can go on
    // and report more.
    RestorePlan plan(const std::map<std::string, fs::path>& locations = {}) {
        auto made = plan_restore(fixture.staged(), target, locations);
        EXPECT_TRUE(made) << made.error().display();
        return made ? *made : RestorePlan{};
    }
    // Same pattern for applying: an error is recorded with its display text and an empty report is
    // returned.
    ApplyReport apply(const RestorePlan& p) {
        auto report = apply_restore(p, options);
        EXPECT_TRUE(report) << report.error().display();
        return report ? *report : ApplyReport{};
    }
};

TEST_F(Apply, WritesEveryKindIntoAnEmptyTargetFoldersFirstAndReportsProgress) {
    // Five entries declared in mixed order: two folders, two files of 3 and 2 bytes, and a link
    // whose relative target is kept as written, not resolved.
    fixture.item("work").link("link", "src/a.txt").file("src/a.txt", "aaa").dir("src").dir("empty").file("b", "bb");
    std::vector<ApplyProgress> seen;
    options.progress = [&](const ApplyProgress& p) { seen.push_back(p); };
    const ApplyReport report = apply(plan());
    // Where each entry went, folders first.
    EXPECT_EQ(report.created,
              (std::vector<fs::path>{target / "work/src", target / "work/empty", target / "work/src/a.txt",
                                     target / "work/b", target / "work/link"}));
    EXPECT_EQ(read_file(target / "work/src/a.txt"), "aaa");
    EXPECT_EQ(fs::read_symlink(target / "work/link"), "src/a.txt");
    // One progress call per entry. The byte counts cover file contents only, 3 from a.txt plus 2
    // from b, so the folders and the link add nothing to the 5.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.back().entries_done, 5u);
    EXPECT_EQ(seen.back().bytes_done, 5u);
    EXPECT_EQ(seen.back().bytes_total, 5u);
    // The third call names the first file, right after the two folders, by its path relative to
    // the target.
    EXPECT_EQ(seen[2].message, "work/src/a.txt");
}

TEST_F(Apply, ConflictPoliciesKeepBackupsSkipSubtreesAndStopBeforeWriting) {
    struct Case {
        std::string name;
        ConflictPolicy default_policy;
        std::map<std::string, ConflictPolicy> per_item;
    };
    // Item w meets a changed file a, a file d where a folder is planned, and an identical c, so
    // two entries differ and one matches.
    const Case cases[] = {
        {"backup by default", ConflictPolicy::Backup, {}},
        {"skip by default", ConflictPolicy::Skip, {}},
        {"backup for the item", ConflictPolicy::Skip, {{"w", ConflictPolicy::Backup}}},
        {"skip for the item", ConflictPolicy::Backup, {{"w", ConflictPolicy::Skip}}},
        {"stop for the item", ConflictPolicy::Backup, {{"w", ConflictPolicy::Stop}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StagedFixture f;
        f.item("w")
            .file("a", "new-a")
            .dir("d")
            .file("d/inner", "new-inner")
            .file("d/added", "added")
            .file("c", "new-c");
        const fs::path t = f.root() / "t";
        write_file(t / "w/a", "old-a");
        write_file(t / "w/d", "old-d-was-a-file");
        write_file(t / "w/c", "new-c");  // identical
        auto p = plan_restore(f.staged(), t, {});
        ASSERT_TRUE(p);
        ApplyOptions o;
        o.clock = &clock;
        o.default_policy = c.default_policy;
        o.item_policies = c.per_item;
        const auto before = listing(t);
        auto report = apply_restore(*p, o);
        // Each case sets at most one per-item policy, for w, so that one, when present, overrides
        // the default.
        const ConflictPolicy effective = c.per_item.empty() ? c.default_policy : c.per_item.begin()->second;
        // Stop is judged over the whole plan before any write: the error counts both differing
        // entries, names a as the example, and the target listing stays as it was.
        if (effective == ConflictPolicy::Stop) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().display(),
                      "stopped before writing anything: 2 existing item(s) of 'w' differ "
                      "(for example " +
                          (t / "w/a").string() + ") and the policy for it is 'stop'");
            EXPECT_EQ(listing(t), before);
            continue;
        }
        ASSERT_TRUE(report) << report.error().display();
        // c matches byte for byte in every case that is not stopped, and is counted rather than
        // rewritten.
        EXPECT_EQ(report->identical, 1u);
        // Backup moves both a and the file d aside under the stamp suffix, so the new folder d can
        // be made and filled.
        if (effective == ConflictPolicy::Backup) {
            EXPECT_EQ(read_file(t / "w/a"), "new-a");
            EXPECT_EQ(read_file(t / (std::string("w/a.bak-") + stamp)), "old-a");
            EXPECT_EQ(read_file(t / (std::string("w/d.bak-") + stamp)), "old-d-was-a-file");
            EXPECT_EQ(read_file(t / "w/d/inner"), "new-inner");
            EXPECT_EQ(report->backed_up.size(), 2u);
            // What was replaced is listed once, as replaced.
            EXPECT_EQ(report->created, (std::vector<fs::path>{t / "w/d/inner", t / "w/d/added"}));
        } else {
            // Skip leaves both differing entries as they were and makes no backup.
            EXPECT_EQ(read_file(t / "w/a"), "old-a");
            EXPECT_EQ(read_file(t / "w/d"), "old-d-was-a-file");
            EXPECT_TRUE(report->backed_up.empty());
            // The kept "d" takes everything planned below it along, even what was planned Create.
            EXPECT_EQ(report->skipped_existing,
                      (std::vector<fs::path>{t / "w/d", t / "w/a", t / "w/d/inner", t / "w/d/added"}));
            // Nothing was added, moved or removed anywhere under the target.
            EXPECT_EQ(listing(t), before);
        }
    }
}

TEST_F(Apply, AStopAnywhereCreatesNotEvenTheTarget) {
    // A home folder that holds none of the test's folders, so every location is checked from "/".
    test::UserHomeEnv home_env{"/nonexistent-home"};
    // Item w would write into target, while x is relocated to elsewhere, where b already holds
    // other content. Stop for x fails the whole apply with that one conflict, so even w is not
    // written and target is never created.
    fixture.item("w").file("a", "x").item("x").file("b", "y");
    const fs::path elsewhere = fixture.root() / "real";
    write_file(elsewhere / "b", "other");
    const RestorePlan p = plan({{"x", elsewhere}});
    options.item_policies["x"] = ConflictPolicy::Stop;
    auto report = apply_restore(p, options);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, ApplyError::Kind::Stop);
    EXPECT_EQ(report.error().count, 1u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Apply, TheTargetIsCheckedOnlyWhenAnEntryNeedsIt) {
    // A home folder that holds none of the test's folders, so every location is checked from "/".
    test::UserHomeEnv home_env{"/nonexistent-home"};
    // configs/zed is relocated to real, so no entry lands under target; apply never needs the
    // target and never creates it.
    fixture.item("configs/zed").file("settings.json", "{}");
    const fs::path real = fixture.root() / "profile/zed";
    const ApplyReport report = apply(plan({{"configs/zed", real}}));
    EXPECT_EQ(read_file(real / "settings.json"), "{}");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(report.created, std::vector<fs::path>{real / "settings.json"});

    // Second part: the target is a symlink to an existing empty folder. Apply refuses it outright
    // rather than writing through it, and the folder the link points to stays empty.
    fs::create_directory(fixture.root() / "real-target");
    test::StagedFixture other;
    other.item("w").file("a", "a");
    auto p = plan_restore(other.staged(), target, {});
    ASSERT_TRUE(p);
    // Made after planning, so only apply's own check of the target can catch it.
    fs::create_directory_symlink(fixture.root() / "real-target", target);
    auto refused = apply_restore(*p, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the target " + target.string() + " cannot be used: it is a symbolic link");
    EXPECT_TRUE(fs::is_empty(fixture.root() / "real-target"));
}

TEST_F(Apply, WhatChangedSinceThePlanIsNeverWrittenThrough) {
    fixture.item("w")
        .file("appeared", "ours")
        .file("linked/f", "ours")
        .file("made-link", "ours")
        .file("fifo", "ours")
        .dir("folder-appeared");
    // made-link and fifo exist as ordinary files when the plan is made, so the plan treats them as
    // conflicts to back up; the other destinations are absent then.
    fs::create_directories(target / "w");
    write_file(target / "w/made-link", "old");
    write_file(target / "w/fifo", "old");
    const RestorePlan p = plan();
    // After the preview: a file appears, a folder on the way becomes a link, a destination becomes a link and a
    // FIFO takes the place of a file.
    const fs::path outside = fixture.root() / "outside";
    write_file(outside / "victim", "untouched");
    write_file(target / "w/appeared", "theirs");
    fs::create_directory_symlink(outside, target / "w/linked");
    fs::remove(target / "w/made-link");
    fs::create_symlink(outside / "victim", target / "w/made-link");
    fs::remove(target / "w/fifo");
    ASSERT_EQ(::mkfifo((target / "w/fifo").c_str(), 0600), 0);
    fs::create_directory(target / "w/folder-appeared");
    const auto outside_before = listing(fixture.root() / "outside");

    // Default options, so entries planned as conflicts are backed up, while changes the plan did
    // not foresee are reported or tolerated.
    const ApplyReport report = apply(p);
    EXPECT_EQ(read_file(target / "w/appeared"), "theirs");
    EXPECT_EQ(read_file(outside / "victim"), "untouched");
    EXPECT_EQ(listing(outside), outside_before);
    // A map, so each failure reason can be looked up by destination; a destination that did not
    // fail reads as an empty string.
    std::map<fs::path, std::string> failed(report.failed.begin(), report.failed.end());
    EXPECT_EQ(failed[target / "w/appeared"], "something appeared at the destination since the preview; not touched");
    EXPECT_EQ(failed[target / "w/linked/f"],
              (target / "w/linked").string() + " is a symbolic link; refusing to write through it");
    // Moved aside as what they are (a link, a FIFO), never followed or opened; the new files take their names.
    EXPECT_TRUE(fs::is_symlink(target / (std::string("w/made-link.bak-") + stamp)));
    EXPECT_EQ(read_file(target / "w/made-link"), "ours");
    EXPECT_TRUE(fs::is_fifo(target / (std::string("w/fifo.bak-") + stamp)));
    EXPECT_EQ(report.identical, 1u);  // the folder that appeared is the folder we wanted
}

TEST_F(Apply, ADestinationOutsideItsBaseIsNeverWritten) {
    fixture.item("w").file("a", "a");
    RestorePlan p = plan();
    // Rewrites the single entry's destination so that its two '..' parts climb out of target/w and
    // land beside target in the fixture root.
    p.entries[0].dest = target / "w/../../escaped";
    const ApplyReport report = apply(p);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].second, "destination is outside the target folder; not written");
    EXPECT_FALSE(fs::exists(fixture.root() / "escaped"));
}

TEST_F(Apply, ACancelBetweenEntriesOrDuringACopyEndsTheApplyAndPutsTheOriginalBack) {
    // big is 3 MiB, so it is copied in several pieces, which gives the fault hook a point to
    // cancel in mid-copy. big already exists, so its copy replaces an original.
    fixture.item("w").file("first", "1").file("big", std::string(3 * 1048576, 'b')).file("last", "3");
    write_file(target / "w/big", "original");
    const RestorePlan p = plan();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    options.cancel = cancel;
    // Set once the first piece of "big" is copied; the copy looks at it before its next piece.
    FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        // Cancels on any piece copied once first exists, so first completes and the cancel lands
        // during the copy of big.
        if (op == FaultyFiles::Op::CopyPiece && fs::exists(target / "w/first")) cancel->store(true);
        return std::nullopt;
    });
    options.files = &files;
    const ApplyReport report = apply(p);
    EXPECT_TRUE(report.interrupted);
    // Only first counts as created. big's original is back with no backup reported, and last is
    // never started.
    EXPECT_EQ(report.created, std::vector<fs::path>{target / "w/first"});
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(report.backed_up.empty());
    EXPECT_EQ(read_file(target / "w/big"), "original");
    EXPECT_FALSE(fs::exists(target / "w/last"));
    // No partial copy or backup name is left next to the two files.
    EXPECT_EQ(listing(target / "w"), (std::set<std::string>{"first", "big"}));

    // Second part: the cancel is raised from the progress call of the first entry, so it falls
    // between entries and b is never written.
    test::StagedFixture between;
    between.item("w").file("a", "a").file("b", "b");
    auto p2 = plan_restore(between.staged(), between.root() / "t", {});
    ASSERT_TRUE(p2);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ApplyOptions o;
    o.cancel = flag;
    o.progress = [&](const ApplyProgress&) { flag->store(true); };
    auto r2 = apply_restore(*p2, o);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->interrupted);
    EXPECT_EQ(r2->created, std::vector<fs::path>{between.root() / "t/w/a"});
    EXPECT_FALSE(fs::exists(between.root() / "t/w/b"));
}

TEST_F(Apply, AFullDiskListsTheEntryStopsAndPutsTheOriginalBack) {
    // b is the only entry that replaces an existing file. The fault returns ENOSPC for every piece
    // once a exists, so the first failing copy is b's.
    fixture.item("w").file("a", "a").file("b", "new-b").file("c", "c");
    write_file(target / "w/b", "old-b");
    const RestorePlan p = plan();
    FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        if (op == FaultyFiles::Op::CopyPiece && fs::exists(target / "w/a")) return IoError::from_errno(ENOSPC);
        return std::nullopt;
    });
    options.files = &files;
    const ApplyReport report = apply(p);
    // A full disk aborts the run with a reason instead of going on: b is listed as failed with the
    // system message, its original is back, and c is never written.
    EXPECT_EQ(report.aborted, "disk full");
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].first, target / "w/b");
    EXPECT_EQ(report.failed[0].second, "write failed: No space left on device");
    EXPECT_TRUE(report.backed_up.empty());
    EXPECT_EQ(read_file(target / "w/b"), "old-b");
    EXPECT_EQ(listing(target / "w"), (std::set<std::string>{"a", "b"}));
}

TEST_F(Apply, AFailedLinkSaysWhyAndGetsItsOriginalBack) {
    // A link planned over an existing regular file; the fault hook makes every symlink creation
    // fail with EPERM.
    fixture.item("w").link("l", "t");
    write_file(target / "w/l", "a file where the link goes");
    const RestorePlan p = plan();
    FaultyFiles files([](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        if (op == FaultyFiles::Op::MakeSymlink) return IoError::from_errno(EPERM);
        return std::nullopt;
    });
    options.files = &files;
    const ApplyReport report = apply(p);
    // The failure goes to links_failed, not failed, with the system text for EPERM; the original
    // file is back in place and no backup is reported.
    ASSERT_EQ(report.links_failed.size(), 1u);
    EXPECT_EQ(report.links_failed[0].second, "Operation not permitted");
    EXPECT_EQ(read_file(target / "w/l"), "a file where the link goes");
    EXPECT_TRUE(report.backed_up.empty());
}

}  // namespace
}  // namespace zembra
