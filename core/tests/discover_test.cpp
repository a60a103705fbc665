#include <gtest/gtest.h>

#include "discover/search.hpp"
#include "support/temp_dir.hpp"

using namespace zembra;
namespace fs = std::filesystem;

// Folders without a ".git" entry run no git, so the limits are tested without repositories, on small trees.
TEST(FindRepositories, StopsAfterTheFolderLimit) {
    test::TempDir tmp;
    for (int i = 1; i < 50; ++i) fs::create_directories(tmp / "a" / std::to_string(i));
    const discover::SearchLimits limits{50, 8};
    // Exactly 50 folders with the root: nothing left waiting, no warning.
    EXPECT_TRUE(discover::find_repositories_within(tmp / "a", default_scan_options(), limits).warnings.empty());

    fs::create_directory(tmp / "a/one-more");
    EXPECT_EQ(discover::find_repositories_within(tmp / "a", default_scan_options(), limits).warnings,
              std::vector<std::string>{"repository search stopped after 50 folders; some repositories may be missing"});
}

TEST(FindRepositories, CancelledOrMissingRootGivesNothing) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a/b/c/d/e/f/g/h/i/j");
    auto options = default_scan_options();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    options.cancel = flag;
    auto cancelled = find_repositories(tmp.path(), options);
    EXPECT_TRUE(cancelled.repositories.empty());
    EXPECT_TRUE(cancelled.warnings.empty());  // not even the depth warning

    auto missing = find_repositories(tmp / "missing", default_scan_options());
    EXPECT_TRUE(missing.repositories.empty());
    EXPECT_TRUE(missing.warnings.empty());
}

TEST(ComparablePathText, SpellingsOfOneFolderCompareEqual) {
    test::TempDir tmp;
    fs::create_directories(tmp / "Work/Repo");
    fs::create_directory_symlink(tmp / "Work", tmp / "link");
    const std::string expected = comparable_path_text(tmp / "Work/Repo");
    EXPECT_EQ(expected.back(), 'o');
    EXPECT_EQ(comparable_path_text(tmp.path().string() + "/Work/Repo/"), expected);
    EXPECT_EQ(comparable_path_text(tmp / "link/Repo"), expected);
    EXPECT_EQ(comparable_path_text(tmp / "Work/./Repo"), expected);
    // A path that does not exist is taken as given, lower-cased.
    EXPECT_EQ(comparable_path_text("/No/Such//"), "/no/such");
}
