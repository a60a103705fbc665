/*
 * Checks that creating one directory is exclusive and gives mode 0700, and that creating a chain
 * gives each new level 0700. A regular file in the path fails with not_a_directory, and an
 * existing symlink to a directory is accepted and can be extended.
 */
#include "zembra/platform/private_dir.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembra::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    // Keeps only the permission and special bits, so the file-type bits do not enter the
    // comparison.
    return st.st_mode & 07777;
}

TEST(CreatePrivateDir, IsExclusiveAndOwnerOnly) {
    test::TempDir tmp;
    EXPECT_FALSE(create_private_dir(tmp / "d"));
    EXPECT_EQ(mode_of(tmp / "d"), 0700u);
    EXPECT_EQ(create_private_dir(tmp / "d"), std::errc::file_exists);
    EXPECT_FALSE(create_private_dirs(tmp / "d/x/y"));
    EXPECT_EQ(mode_of(tmp / "d/x"), 0700u);
    EXPECT_EQ(mode_of(tmp / "d/x/y"), 0700u);
    test::write_file(tmp / "f", "x");
    EXPECT_EQ(create_private_dirs(tmp / "f/y"), std::errc::not_a_directory);
    // A temporary folder named through a link is used as it is.
    fs::create_directory_symlink(tmp / "d", tmp / "linked");
    EXPECT_FALSE(create_private_dirs(tmp / "linked"));
    EXPECT_FALSE(create_private_dirs(tmp / "linked/z"));
    EXPECT_EQ(mode_of(tmp / "d/z"), 0700u);
}

}  // namespace
}  // namespace zembra::platform
