/*
 * Checks which repository-relative paths a capture may take: the syntax of one path, splitting a
 * NUL-separated listing, excluded folder names, and dropping paths that pass through symbolic
 * links or no longer exist. The link test builds a real temporary tree with a folder link, a file
 * link and a dangling link.
 */
#include "zembra/repo/capture_paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zembra::test::TempDir;
using zembra::test::write_file;

TEST(CapturePaths, PathRule) {
    struct Case {
        std::string_view path;
        bool ok;
    };
    // Accepted paths are relative, use forward slashes and may hold dot-names other than .git;
    // refused are any .git component in any letter case, a colon, a backslash, an empty, . or ..
    // component, and a NUL byte.
    const Case cases[] = {
        {"a/b.txt", true},
        {".gitignore", true},
        {"x", true},
        {"a/.github/ci.yml", true},
        {"", false},
        {"/a", false},
        {"a\\b", false},
        {"C:x", false},
        {"a:", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"a/../b", false},
        {".git", false},
        {"a/.Git/x", false},
        {"a/.GIT", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(zembra::is_capture_path(c.path), c.ok) << c.path;
}

TEST(CapturePaths, NulListSkipsEmptyPiecesAndCountsInvalidUtf8) {
    // The length 17 is given because the literal holds NULs; the empty piece between the two NULs
    // is skipped without counting, while the piece that is not UTF-8 is dropped and counted.
    auto list = zembra::split_nul_list(std::string_view("a\0\0b/c\0\xff\xfe\0caf\xc3\xa9\0", 17));
    EXPECT_EQ(list.texts, (std::vector<std::string>{"a", "b/c", "caf\xc3\xa9"}));
    EXPECT_EQ(list.dropped, 1u);
    EXPECT_TRUE(zembra::split_nul_list("").texts.empty());
}

TEST(CapturePaths, ExcludedFolderLooksAtFolderComponentsOnly) {
    const std::vector<std::string> names = {"node_modules", "my folder"};
    EXPECT_TRUE(zembra::in_excluded_folder("node_modules/x.js", names));
    EXPECT_TRUE(zembra::in_excluded_folder("a/my folder/b", names));
    // Only folder components count, so a path equal to the excluded name is not inside it;
    // matching is case-sensitive.
    EXPECT_FALSE(zembra::in_excluded_folder("node_modules", names));
    EXPECT_FALSE(zembra::in_excluded_folder("Node_Modules/x.js", names));
    EXPECT_FALSE(zembra::in_excluded_folder("node_modules/x.js", {}));
}

TEST(CapturePaths, LinkTest) {
    TempDir dir;
    write_file(dir / "real/inner/f.txt", "x");
    write_file(dir / "file.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "file.txt", dir / "filelink");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    zembra::LinkCache links(dir.path());
    EXPECT_TRUE(links.parent_is_link("linked/inner/f.txt"));
    EXPECT_TRUE(links.parent_is_link("linked"));
    EXPECT_FALSE(links.parent_is_link("filelink"));
    EXPECT_FALSE(links.parent_is_link("dangling"));
    EXPECT_FALSE(links.parent_is_link("real/inner/f.txt"));
    EXPECT_FALSE(links.parent_is_link("missing.txt"));
    // A folder that cannot be examined counts as a link, so nothing below it is taken.
    EXPECT_TRUE(links.parent_is_link("missing/below.txt"));

    std::vector<std::string> paths = {"real/inner/f.txt", "linked/inner/f.txt", "filelink", "linked"};
    // Paths under the folder link and the folder link itself are removed, the file link stays, and
    // the survivors keep their order.
    EXPECT_EQ(zembra::retain_capture_paths(paths, links), 2u);
    EXPECT_EQ(paths, (std::vector<std::string>{"real/inner/f.txt", "filelink"}));

    // A dangling link exists as far as the capture is concerned.
    EXPECT_FALSE(zembra::joined_path_missing(dir.path(), "dangling"));
    EXPECT_TRUE(zembra::joined_path_missing(dir.path(), "missing.txt"));
    EXPECT_EQ(zembra::collect_capture_files({"file.txt", "gone", "dangling"}, dir.path()),
              (std::vector<std::string>{"gone"}));
}
