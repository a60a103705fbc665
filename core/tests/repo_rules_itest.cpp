/*
 * Checks that check_ref_format, given a folder and a name, answers true or false for names handed
 * to git and false for names starting with a dash or holding a NUL, and that it returns an error
 * when no git program can be found on PATH.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "zembra/repo/repo_rules.hpp"

namespace zembra {
namespace {

TEST(CheckRefFormat, AsksGitOnlyForHarmlessNames) {
    test::TempDir dir;
    EXPECT_EQ(check_ref_format(dir.path().string(), "-n", false), false);
    EXPECT_EQ(check_ref_format(dir.path().string(), std::string("a\0b", 3), false), false);
    EXPECT_EQ(check_ref_format(dir.path().string(), "main", true), true);
    EXPECT_EQ(check_ref_format(dir.path().string(), "refs/remotes/origin/HEAD", false), true);
    EXPECT_EQ(check_ref_format(dir.path().string(), "a..b", false), false);
    // PATH now names only a folder that holds no git, so running git fails and the result carries
    // an error instead of a bool.
    test::EnvVar no_git("PATH", (dir / "empty").string());
    auto missing = check_ref_format(dir.path().string(), "main", true);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot run git")) << missing.error();
}

}  // namespace
}  // namespace zembra
