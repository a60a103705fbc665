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
    return st.st_mode & 07777;
}

TEST(EnsurePrivateDir, CreatesMissingFoldersOwnerOnly) {
    test::TempDir tmp;
    const fs::path root = tmp / "a/b/zembra-staging";
    ASSERT_TRUE(ensure_private_dir(root).has_value());
    EXPECT_EQ(mode_of(root), 0700u);
    ASSERT_TRUE(ensure_private_dir(root).has_value());  // an existing private folder is fine
}

TEST(EnsurePrivateDir, TakesGroupAndOtherAccessAwayFromOurFolder) {
    test::TempDir tmp;
    const fs::path root = tmp / "open";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0777);
    ASSERT_TRUE(ensure_private_dir(root).has_value());
    EXPECT_EQ(mode_of(root), 0700u);
}

TEST(EnsurePrivateDir, RefusesLinksAndNonFolders) {
    test::TempDir tmp;
    fs::create_directory(tmp / "real");
    ::chmod((tmp / "real").c_str(), 0755);
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    test::write_file(tmp / "file", "x");
    for (const char* name : {"link", "file"}) {
        SCOPED_TRACE(name);
        const auto result = ensure_private_dir(tmp / name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  (tmp / name).string() + " is a link or not a folder; refusing to keep private data there");
    }
    EXPECT_EQ(mode_of(tmp / "real"), 0755u);  // the link's target was not touched
}

TEST(EnsurePrivateDir, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    test::TempDir tmp;
    const fs::path root = tmp / "theirs";
    fs::create_directory(root);
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    const auto result = ensure_private_dir(root);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), root.string() + " belongs to another user; refusing to keep private data there");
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
}

}  // namespace
}  // namespace zembra::platform
