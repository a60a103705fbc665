// The pure pieces of the repository restore: plan lists and names, preview and result lines, git output readers,
// the diff's mode lines, and the working-tree overlay on real folders.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/repo_git.hpp"
#include "repo/worktree.hpp"
#include "support/temp_dir.hpp"
#include "zembra/repo/repo_restore.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

const std::string sha_a(40, 'a');
const std::string sha_b(40, 'B');

// Branch filtering, traced: "main" is kept with its uppercase sha lowered, while "HEAD", "-x" and
// the 3-character sha "123" are dropped, giving one note that counts all 3. With the flag false, a
// tag named "HEAD" passes and no note is written.
TEST(RepoPlanLists, RefsPathsAndTagsAreFilteredAndCapped) {
    std::vector<std::string> notes;
    auto refs =
        filter_ref_list({{"main", sha_b}, {"HEAD", sha_a}, {"-x", sha_a}, {"ok", "123"}}, "branch", true, notes);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].sha, std::string(40, 'b'));
    EXPECT_EQ(notes, std::vector<std::string>{"3 branch(s) were ignored (invalid name or commit)"});
    notes.clear();
    EXPECT_EQ(filter_ref_list({{"HEAD", sha_a}}, "tag", false, notes).size(), 1u);
    EXPECT_TRUE(notes.empty());

    // Traced: 50001 distinct names, a duplicate "f0" and "../x" make 50003 inputs. 50000 are kept,
    // and the note counts 2: one name over the cap and the unsafe one. The duplicate is dropped
    // silently.
    std::vector<std::string> paths(50001);
    for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = "f" + std::to_string(i);
    paths.insert(paths.begin() + 1, "f0");  // the same path twice is kept once and counted nowhere
    paths.push_back("../x");
    auto kept = filter_path_list(paths, "staged", notes);
    EXPECT_EQ(kept.size(), 50000u);
    EXPECT_EQ(notes, std::vector<std::string>{"2 staged path(s) were ignored (unsafe or too many)"});

    // The last field is allowed 200000 characters but not 200001. Both hashes must be exactly 40
    // hex characters (v3 has 39, v4 ends in 'g'), and a name with ".." fails. Survivors keep their
    // input order.
    std::vector<AnnotatedTag> tags = {
        {"v1", sha_a, sha_b, std::string(200000, 'Q')},    {"v2", sha_a, sha_b, std::string(200001, 'Q')},
        {"v3", std::string(39, 'a'), sha_b, std::nullopt}, {"v4", sha_a, std::string(39, 'a') + "g", std::nullopt},
        {"bad..name", sha_a, sha_b, std::nullopt},         {"v6", sha_b, sha_a, std::nullopt}};
    retain_valid_tags(tags);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "v1");
    EXPECT_EQ(tags[1].name, "v6");
}

TEST(RepoPlanLists, TextHelpers) {
    EXPECT_EQ(join_capped({"a", "b\x07"}), "a, b\\u{7}");
    EXPECT_EQ(join_capped({"1", "2", "3", "4", "5", "6", "7"}), "1, 2, 3, 4, 5, and 2 more");
    // Seven characters are kept; a shorter hash comes back as it is.
    EXPECT_EQ(short_commit("abcdef123456"), "abcdef1");
    EXPECT_EQ(short_commit("abc"), "abc");
    // The C1 control U+0085, written as UTF-8 bytes, is escaped as well as the ASCII escape
    // character.
    EXPECT_EQ(escape_controls("a\x1b"
                              "b\xc2\x85"),
              "a\\u{1B}b\\u{85}");
    // The prefix is stripped repeatedly, so a doubled prefix leaves only "x", while a slash after
    // one prefix stays.
    EXPECT_EQ(strip_ref_prefix("refs/heads/refs/heads/x", "refs/heads/"), "x");
    EXPECT_EQ(strip_ref_prefix("refs/heads/feature/x", "refs/heads/"), "feature/x");
    EXPECT_EQ(strip_ref_prefix("main", "refs/heads/"), "main");

    // The stamp is 15 characters with a dash at index 8, matching YYYYMMDD-HHMMSS in the preview.
    // Index 0 adds no suffix, and index n adds "-n".
    const std::string stamp = repo_backup_stamp();
    ASSERT_EQ(stamp.size(), 15u);
    EXPECT_EQ(stamp[8], '-');
    EXPECT_EQ(repo_backup_path("/t/app", stamp, 0), fs::path("/t/app.bak-" + stamp));
    EXPECT_EQ(repo_backup_path("/t/app", stamp, 2), fs::path("/t/app.bak-" + stamp + "-2"));
}

// The stamp is taken again inside move_aside_repository, so this test assumes both calls fall in
// the same second.
TEST(RepoPlanLists, MoveAsideTakesTheNextFreeName) {
    test::TempDir dir;
    const fs::path dest = dir / "app";
    test::write_file(dest / "x", "1");
    const fs::path taken = repo_backup_path(dest, repo_backup_stamp(), 0);
    fs::create_directories(taken);  // taken (an empty folder would be replaced by rename)
    auto moved = move_aside_repository(dest);
    ASSERT_TRUE(moved) << moved.error().display();
    // The base name is occupied, so index 1 is the first free one.
    EXPECT_TRUE(moved->string().ends_with("-1")) << *moved;
    EXPECT_EQ(test::read_file(*moved / "x"), "1");
    EXPECT_FALSE(path_exists(dest));
    // The occupied folder must stay untouched and empty.
    EXPECT_TRUE(fs::is_empty(taken));
}

// Builds a plan that can be restored: cloned over an encrypted remote, with a full bundle, one
// staged path, two deletions and three entries. The preview reports those entries as "2 file(s)
// overlaid".
RepoPlan restorable_plan(const fs::path& target) {
    RepoPlan plan;
    plan.dir_name = "app";
    plan.item_name = "repos/app";
    plan.target = target;
    plan.destination = target / "app";
    RepoMeta meta;
    meta.dir_name = "app";
    meta.branch = "main";
    meta.head = sha_a;
    meta.bundle = "unpushed.bundle";
    meta.staged = {"s"};
    meta.deleted = {"d1", "d2"};
    plan.meta = meta;
    plan.clone_url = "https://example.com/r.git";
    plan.source = RepoSource::Clone;
    plan.unencrypted_remote = false;
    plan.bundle_path = "/s/unpushed.bundle";
    plan.bundle_kind = "full";
    plan.file_entries = {{EntryKind::File, "a", {}, {}, {}, {}, {}},
                         {EntryKind::Dir, "d", {}, {}, {}, {}, {}},
                         {EntryKind::Link, "l", {}, {}, {}, {}, "a"}};
    return plan;
}

// A plan that can be restored gives a header line, then source, branch, bundle, counts, notes and
// the destination warning, in that order.
TEST(RepoPreview, LinesOfEachKindOfPlan) {
    std::vector<RepoPlan> plans(1, restorable_plan("/t"));
    plans[0].notes = {"a note"};
    plans[0].destination_exists = true;
    auto lines = describe_repository_plan(plans, false);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "app  ->  /t/app");
    EXPECT_EQ(lines[1], "  source: clone https://example.com/r.git (network)");
    EXPECT_EQ(lines[2], "  branch main at aaaaaaa");
    EXPECT_EQ(lines[3], "  bundle: full; commits will be applied from it");
    EXPECT_EQ(lines[4], "  2 file(s) overlaid; 2 deleted; 1 staged");
    EXPECT_EQ(lines[5], "  note: a note");
    // The preview cannot know the restore's time: the name shows where it goes.
    EXPECT_EQ(
        lines[6],
        "  destination exists: will be renamed to app.bak-YYYYMMDD-HHMMSS (the date and time of the restore, UTC)");

    // A failed or skipped plan prints only its header and the reason, with control characters
    // escaped. None of the other detail lines follow.
    RepoPlan failed = restorable_plan("/t");
    failed.error = "bad\x1b";
    RepoPlan skipped = restorable_plan("/t");
    skipped.skip_reason = "another repository uses the same folder name";
    RepoPlan other = restorable_plan("/t");
    other.meta->head.reset();
    other.meta->branch.reset();
    other.meta->stash_count = 1;
    other.meta->submodule_paths = {"1", "2", "3", "4", "5", "6", "7"};
    other.bundle_path.reset();
    // The secret flag adds "[SECRET]" to the counts line, and an http remote adds an unencrypted
    // warning.
    other.files_shown_secret = true;
    other.clone_url = "http://example.com/r";
    other.unencrypted_remote = true;
    other.notes = {"left out once the list is long"};
    lines = describe_repository_plan({failed, skipped, other}, false);
    const std::vector<std::string> expected = {
        "app  ->  /t/app",
        "  cannot be restored: bad\\u{1B}",
        "app  ->  /t/app",
        "  will be skipped: another repository uses the same folder name",
        "app  ->  /t/app",
        "  source: clone http://example.com/r (network)",
        "  warning: unencrypted remote (anyone on the network can alter it)",
        "  no commits yet (branch main)",
        "  bundle: not used",
        "  2 file(s) overlaid [SECRET]; 2 deleted; 1 staged",
        "  note: 1 stash entry NOT restored",
        "  note: submodules NOT restored (1, 2, 3, 4, 5)",
    };
    // The stash count and submodule paths turn into notes.
    EXPECT_EQ(lines, expected);
}

// Only nonzero link failures appear in the line. A non-restored status replaces the whole detail
// with its word and reason, and the reason is escaped.
TEST(RepoPreview, ResultLines) {
    RepoOutcome outcome;
    outcome.dir_name = "app";
    outcome.branch = "main";
    outcome.head = "abcdef1";
    outcome.files_overlaid = 3;
    outcome.deleted = 1;
    outcome.staged = 2;
    outcome.links_not_created = 2;
    EXPECT_EQ(describe_repository_result(outcome),
              "app: restored; branch main at abcdef1; 3 file(s) overlaid, 1 deleted, 2 staged; 2 link(s) not created");
    outcome.status = RepoStatus::skipped("destination exists (kept as it is)");
    EXPECT_EQ(describe_repository_result(outcome), "app: skipped: destination exists (kept as it is)");
    outcome.status = RepoStatus::failed_incomplete("x\n");
    EXPECT_EQ(describe_repository_result(outcome), "app: FAILED-INCOMPLETE: x\\u{A}");
    outcome.status = RepoStatus::interrupted();
    EXPECT_EQ(describe_repository_result(outcome), "app: INTERRUPTED");
    // word() gives the lowercase form, while the result line uses uppercase.
    EXPECT_STREQ(outcome.status.word(), "interrupted");
}

TEST(RepoGitOutput, BatchCheckAndRefTests) {
    // The answers list always has the requested length. A line reporting "missing" yields nullopt,
    // short output is padded with nullopt, and for a found object the second field is kept.
    auto answers = parse_batch_check(sha_a + " commit 12\nx missing\n", 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], "commit");
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_EQ(answers[2], std::nullopt);
    EXPECT_EQ(parse_batch_check("", 2), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    const RefListing heads = {{"refs/heads/main", sha_a}, {"refs/heads/old", sha_a}};
    // When the first argument names the same branch, no update is reported, even with a differing
    // sha.
    EXPECT_FALSE(branch_needs_update(std::string("gone"), heads, {"gone", sha_b}));
    EXPECT_TRUE(branch_needs_update(std::nullopt, heads, {"gone", sha_b}));
    // A branch is updated when it is absent from the listing or points elsewhere, but not when its
    // sha already matches.
    EXPECT_FALSE(branch_needs_update(std::nullopt, heads, {"main", sha_a}));
    EXPECT_TRUE(branch_needs_update(std::nullopt, heads, {"old", sha_b}));
    const RefListing tags = {{"refs/tags/v1", sha_a}};
    // An existing tag is never reported for update, even when it points elsewhere. Only a missing
    // one is.
    EXPECT_FALSE(tag_needs_update(tags, {"v1", sha_b}));
    EXPECT_TRUE(tag_needs_update(tags, {"v2", sha_b}));
}

// Header lines may end in CRLF. A new mode of 100755 reads as true, a link mode of 120000 as
// false, and renames, quoted paths and over-long mode lines are left out of the map.
TEST(ModeLines, ReadFromTheStagedDiff) {
    test::TempDir dir;
    const fs::path diff = dir / "staged.diff";
    test::write_file(diff,
                     "diff --git a/run.sh b/run.sh\r\nold mode 100644\r\nnew mode 100755\r\n"
                     "diff --git a/new.sh b/new.sh\nnew file mode 100755\n"
                     "diff --git a/lnk b/lnk\nnew file mode 120000\n"
                     "diff --git a/old b/renamed\nnew mode 100755\n"
                     "diff --git \"a/q\\tx\" \"b/q\\tx\"\nnew mode 100755\n"
                     "diff --git a/long b/long\nnew mode " +
                         std::string(4100, '0') +
                         "755\n"
                         "diff --git a/other b/other\nnew mode 100755\n"
                         // A header too long to read leaves no file current, not the one before it.
                         "diff --git a/tool.sh b/tool.sh\nnew file mode 100755\n"
                         "diff --git a/" +
                         std::string(2100, 'p') + " b/" + std::string(2100, 'p') + "\nnew file mode 100644\n");
    // Only requested paths can appear. The final 100644 line belongs to the over-long header, so
    // it must not change tool.sh.
    const auto changes = mode_changes_from_diff(diff, {"run.sh", "new.sh", "lnk", "old", "renamed", "long", "tool.sh"});
    const std::unordered_map<std::string, bool> expected = {
        {"run.sh", true}, {"new.sh", true}, {"lnk", false}, {"tool.sh", true}};
    EXPECT_EQ(changes, expected);
}

// A fresh destination and staging folder for each test. not_staged names the paths that the
// overlay must report as never staged.
struct OverlayTest : ::testing::Test {
    test::TempDir dir;
    fs::path dest = dir / "repo";
    fs::path staged = dir / "staged";
    std::unordered_set<std::string> not_staged;

    void SetUp() override { fs::create_directories(dest); }

    // Packs the fixture's folders and exclusions into the overlay request. A null cancel flag
    // means no cancellation.
    OverlayReport overlay(const std::vector<Entry>& entries, bool secret = false, CancelFlag cancel = nullptr) {
        return overlay_repository_files({dest, staged, entries, not_staged, secret}, cancel);
    }
    // lstat reports a link's own mode, not its target's. The mask keeps the permission, setuid,
    // setgid and sticky bits.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

// Three files are written, including points-at-a, whose existing link is replaced by a regular
// file even without a mode.
TEST_F(OverlayTest, WritesFilesFoldersAndLinksWithTheirModes) {
    test::write_file(staged / "src/run.sh", "#!/bin/sh\n");
    test::write_file(staged / "a.txt", "new a\n");
    test::write_file(dest / "a.txt", "old a\n");
    fs::create_symlink("a.txt", dest / "points-at-a");
    test::write_file(staged / "points-at-a", "replaces the link\n");
    const std::vector<Entry> entries = {
        {EntryKind::Link, "lnk", {}, {}, {}, {}, "src/run.sh"}, {EntryKind::File, "src/run.sh", 10, 0755, 0, {}, {}},
        {EntryKind::File, "a.txt", 6, 0640, 0, {}, {}},         {EntryKind::File, "points-at-a", 18, {}, 0, {}, {}},
        {EntryKind::Dir, "empty", {}, 0755, {}, {}, {}},
    };
    // The link entry comes before its target file, so link creation must not depend on the target
    // already existing.
    const OverlayReport report = overlay(entries);
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    EXPECT_EQ(report.files_written, 3u);
    EXPECT_EQ(report.links_written, 1u);
    // The "empty" Dir entry counts as a created folder.
    EXPECT_EQ(report.folders_created, 1u);
    EXPECT_EQ(mode_of(dest / "src/run.sh"), 0755u);
    EXPECT_EQ(mode_of(dest / "a.txt"), 0640u);
    EXPECT_EQ(test::read_file(dest / "a.txt"), "new a\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "points-at-a")));
    EXPECT_EQ(test::read_file(dest / "points-at-a"), "replaces the link\n");
    EXPECT_EQ(fs::read_symlink(dest / "lnk"), "src/run.sh");
    // No temporary file is left behind.
    for (const auto& e : fs::recursive_directory_iterator(dest))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zb-")) << e.path();

    // A secret item keeps the owner's bits only.
    const OverlayReport secret = overlay({{EntryKind::File, "a.txt", 6, 0644, 0, {}, {}}}, true);
    // Rewriting a.txt in secret mode gives 0600 despite the requested 0644.
    EXPECT_EQ(secret.files_written, 1u);
    EXPECT_EQ(mode_of(dest / "a.txt"), 0600u);
}

// Each refusal is counted in skipped and produces one warning, in entry order. Links and folders
// in the way are never written through or replaced.
TEST_F(OverlayTest, RefusesWhatWouldEscapeOrReplace) {
    fs::create_directories(dir / "outside");
    fs::create_symlink("../outside", dest / "out");
    fs::create_directories(dest / "folder");
    fs::create_symlink("folder", dest / "folder-link");
    test::write_file(staged / "out/x", "x");
    test::write_file(staged / "folder", "x");
    test::write_file(staged / "folder-link", "x");
    test::write_file(staged / "skipped", "x");
    not_staged.insert("skipped");
    std::vector<Entry> entries = {
        {EntryKind::File, "out/x", 1, 0644, 0, {}, {}},
        {EntryKind::File, "folder", 1, 0644, 0, {}, {}},
        {EntryKind::File, "folder-link", 1, 0644, 0, {}, {}},
        {EntryKind::File, "missing", 1, 0644, 0, {}, {}},
        {EntryKind::File, "skipped", 1, 0644, 0, {}, {}},
        {EntryKind::File, ".git/hooks/post-checkout", 1, 0755, 0, {}, {}},
    };
    // Parent steps, backslash forms of them, absolute paths, drive-letter forms and an empty
    // target are all rejected.
    for (const char* target : {"../x", "a\\..\\b", "/etc", "C:x", ""})
        entries.push_back({EntryKind::Link, std::string("l") + target, {}, {}, {}, {}, std::string(target)});
    const OverlayReport report = overlay(entries);
    const std::vector<std::string> expected = {
        "out/x: out: is a link, not written through",
        "folder: a folder is in the way",
        "folder-link: a folder link is in the way",
        "missing: No such file or directory",
        "skipped: was not staged",
        "a path was skipped: '.git' component",
        "l../x: link target is unsafe, link not created",
        "la\\..\\b: link target is unsafe, link not created",
        "l/etc: link target is unsafe, link not created",
        "lC:x: link target is unsafe, link not created",
        "l: link target is unsafe, link not created",
    };
    EXPECT_EQ(report.warnings, expected);
    EXPECT_EQ(report.skipped, expected.size());
    // The link escaping to "outside" must not be followed, and the existing folder must keep
    // nothing from the overlay.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_empty(dest / "folder"));

    // 25 failures list 20 and a closing line.
    std::vector<Entry> many;
    // None of these names exist in staging, so each of the 25 fails, as "missing" did above.
    for (int i = 0; i < 25; ++i) many.push_back({EntryKind::File, "m" + std::to_string(i), 1, 0644, 0, {}, {}});
    const OverlayReport capped = overlay(many);
    EXPECT_EQ(capped.skipped, 25u);
    ASSERT_EQ(capped.warnings.size(), 21u);
    EXPECT_EQ(capped.warnings.back(), "further skipped files are not listed");
}

TEST_F(OverlayTest, CancelAndDeletions) {
    test::write_file(staged / "a", "a");
    // The flag is already set before the call, so nothing is written or even counted as skipped.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    const OverlayReport cancelled = overlay({{EntryKind::File, "a", 1, 0644, 0, {}, {}}}, false, flag);
    EXPECT_EQ(cancelled.files_written + cancelled.skipped, 0u);

    test::write_file(dest / "gone.txt", "x");
    fs::create_symlink("gone.txt", dest / "gone-link");
    fs::create_directories(dest / "dir");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink("../elsewhere", dest / "dir-link");
    test::write_file(dir / "elsewhere/keep", "keep");
    // "dir-link/keep" comes before "dir-link", so it is refused while the link still exists. The
    // nonexistent path is neither counted nor warned about.
    const DeletionReport report = remove_deleted_paths(
        dest, {"gone.txt", "gone-link", "dir", "dir-link/keep", "dir-link", "no/such/file", "../x"}, false, nullptr);
    // Removed are gone.txt, gone-link and dir-link. The real folder "dir" is refused.
    EXPECT_EQ(report.removed, 3u);  // a file, a link, and a folder link removed as a link
    const std::vector<std::string> expected = {"dir: is a folder, not removed",
                                               "dir-link/keep: dir-link: is a link, not written through",
                                               "a deleted path was skipped: '..' component"};
    EXPECT_EQ(report.warnings, expected);
    // The file behind the removed folder link survives, because only the link itself is deleted.
    EXPECT_EQ(test::read_file(dir / "elsewhere/keep"), "keep");
}

}  // namespace
}  // namespace zembra
