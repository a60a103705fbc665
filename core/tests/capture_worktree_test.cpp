#include "repo/capture_worktree.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace zembra::capture;
using Strings = std::vector<std::string>;

namespace {

std::string records(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        out.append(p);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

TEST(CaptureWorktree, StatusRecordsFillTheLists) {
    auto s = parse_status(records({
        "R  new.txt", "old.txt",  // rename: new staged and changed, old staged and deleted
        " M mod.txt",             // unstaged change
        " A ita.txt",             // intent to add
        "MD gone.txt",            // staged, then deleted in the tree
        "D  removed.txt",         // deleted from the index: not changed
        "?? un tracked.txt", "!! ignored.txt",
        "?? sub/",                // a nested repository
        "M  a/.Git/x", "?? C:x",  // names that cannot be captured
        "M", "AB",                // too short to be records
    }));
    EXPECT_EQ(s.staged, (Strings{"new.txt", "old.txt", "gone.txt", "removed.txt"}));
    EXPECT_EQ(s.deleted, (Strings{"old.txt", "gone.txt", "removed.txt"}));
    EXPECT_EQ(s.changed, (Strings{"new.txt", "mod.txt", "ita.txt", "gone.txt"}));
    EXPECT_EQ(s.intent_to_add, (Strings{"ita.txt"}));
    EXPECT_EQ(s.untracked, (Strings{"un tracked.txt"}));
    EXPECT_EQ(s.unsupported, 2u);
    EXPECT_EQ(s.nested, 1u);
    EXPECT_FALSE(s.conflict);
}

TEST(CaptureWorktree, MergeConflictsAndUnsupportedRenames) {
    auto s = parse_status(records({"UU a.txt", "AA b.txt", "DD c.txt"}));
    EXPECT_TRUE(s.conflict);
    // A rename whose new name cannot be captured is skipped together with its source.
    s = parse_status(records({"R  .git/x", "old.txt", " M kept.txt"}));
    EXPECT_EQ(s.unsupported, 1u);
    EXPECT_TRUE(s.deleted.empty());
    EXPECT_EQ(s.changed, (Strings{"kept.txt"}));
    EXPECT_FALSE(s.conflict);
}

TEST(CaptureWorktree, IgnoredListingExcludesOnlyPlainFolderNames) {
    auto args = ignored_listing_args({"node_modules", "my folder", "", ".venv"});
    EXPECT_EQ(args, (Strings{"ls-files", "--others", "--ignored", "--exclude-standard", "-z", "--", ".",
                             ":(exclude,glob)**/node_modules/**", ":(exclude,glob)**/.venv/**"}));
}

TEST(CaptureWorktree, RawFilesWithinTheLimits) {
    constexpr std::uint64_t MiB = 1048576;
    std::vector<RawCandidate> candidates;
    for (int i = 0; i < 600; ++i) candidates.push_back({"u" + std::to_string(i), MiB, 1, 2});
    auto sel = choose_raw_files(candidates);
    EXPECT_EQ(sel.paths.size(), 500u);
    EXPECT_EQ(sel.left_out, 100u);

    // A large file that does not fit is left out; a smaller later one that still fits is taken.
    sel = choose_raw_files({{"big", 499 * MiB, 2, 0}, {"huge", 10 * MiB, 2, 2}, {"small", MiB, 2, 3}});
    EXPECT_EQ(sel.paths, (Strings{"big", "small"}));
    EXPECT_EQ(sel.left_out, 1u);
}

TEST(CaptureWorktree, RawFilesOrderCountsAndSecrecy) {
    auto sel = choose_raw_files({
        {"src/big.bin", 2 * 1048576, 2, 0},
        {"notes/id_ed25519", 10, 1, 3},
        {"main.c", 10, 1, 0},
        {"CLAUDE.md", 5000000, 0, 1},
        {"todo.txt", 10, 1, 2},
    });
    EXPECT_EQ(sel.paths, (Strings{"CLAUDE.md", "main.c", "todo.txt", "notes/id_ed25519", "src/big.bin"}));
    EXPECT_EQ(sel.changed_untracked_files, 3u);
    EXPECT_EQ(sel.ignored_files, 2u);
    EXPECT_TRUE(sel.secret);
    EXPECT_TRUE(sel.files_secret_hint);

    // Changed tracked files never make the item secret, whatever their names.
    sel = choose_raw_files({{".env", 10, 1, 0}});
    EXPECT_FALSE(sel.secret);
    EXPECT_FALSE(sel.files_secret_hint);

    std::vector<RawCandidate> many(20001, RawCandidate{"f", 0, 1, 2});
    EXPECT_EQ(choose_raw_files(many).left_out, 1u);
}

TEST(CaptureWorktree, RawFileExamination) {
    zembra::test::TempDir dir;
    auto sized = [&](const char* name, off_t size) {
        zembra::test::write_file(dir / name, "");
        ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
    };
    sized("limit.bin", 52428800);
    sized("over.bin", 52428801);
    zembra::test::write_file(dir / "folder/x", "x");
    std::filesystem::create_symlink("folder", dir / "link");

    WorktreeLists lists;
    lists.untracked = {"limit.bin", "over.bin", "folder", "link", "missing", "limit.bin"};
    Strings notes, warnings;
    auto sel = select_raw_files(dir.path(), lists, notes, warnings);
    EXPECT_EQ(sel.paths, (Strings{"link", "limit.bin"}));
    EXPECT_EQ(warnings, (Strings{"1 files over 50 MiB were not captured"}));
    EXPECT_TRUE(notes.empty());
}
