#include "zembra/restore/stage.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>

namespace zembra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Dates a path (not a link's target) `age` into the past; a negative age dates it into the future.
void set_age(const fs::path& path, std::chrono::seconds age) {
    const timespec now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    const timespec when{now.tv_sec - age.count(), now.tv_nsec};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every user of the machine has a staging root of their own, so that nobody can take or block another's.
TEST(StagingRootDir, IsTheUsersOwn) {
    test::TempDir tmp;
    test::EnvVar tmpdir("TMPDIR", tmp.path().string());
    const fs::path runtime = tmp / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path fallback = tmp / ("zembra-staging-" + std::to_string(::geteuid()));

    struct Case {
        const char* what;
        std::optional<std::string> runtime_dir;
        fs::path root;
    };
    fs::create_directory(tmp / "open");
    ::chmod((tmp / "open").c_str(), 0755);
    fs::create_directory_symlink(runtime, tmp / "link");
    for (const Case& c : {
             Case{"a private runtime folder", runtime.string(), runtime / "zembra-staging"},
             Case{"no runtime folder", std::nullopt, fallback},
             Case{"one others may enter", (tmp / "open").string(), fallback},
             Case{"a link", (tmp / "link").string(), fallback},
             Case{"a relative one", "run", fallback},
             Case{"a missing one", (tmp / "gone").string(), fallback},
         }) {
        test::EnvVar xdg("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(staging_root_dir(), c.root) << c.what;
    }
}

TEST(RemoveStaleStagingDirs, RemovesOnlyOldStagingFoldersAndNeverFollowsLinks) {
    test::TempDir tmp;
    const fs::path root = tmp / "root";
    const fs::path outside = tmp / "outside";
    test::write_file(outside / "keep.txt", "not ours");

    const fs::path old_dir = root / ".zb-staging-00112233aabbccdd";
    test::write_file(old_dir / "i0/secret", "key");
    fs::create_directory_symlink(outside, old_dir / "i0/link-out");
    set_age(old_dir, 86400s);

    const fs::path bare_prefix = root / ".zb-staging-";  // the prefix alone is long enough
    fs::create_directories(bare_prefix);
    set_age(bare_prefix, 200000s);

    struct Kept {
        fs::path path;
        const char* why;
    };
    const std::vector<Kept> kept{
        {root / ".zb-staging-young", "younger than the limit"},
        {root / ".zb-staging-future", "dated in the future"},
        {root / ".zb-staging-file", "a plain file"},
        {root / ".zb-staging-link", "a link to a folder"},
        {root / "zb-staging-other", "another name"},
    };
    fs::create_directories(kept[0].path);
    set_age(kept[0].path, 86400s - 60s);
    fs::create_directories(kept[1].path);
    set_age(kept[1].path, -3600s);
    test::write_file(kept[2].path, "x");
    set_age(kept[2].path, 200000s);
    fs::create_directory_symlink(outside, kept[3].path);
    set_age(kept[3].path, 200000s);
    set_age(outside, 200000s);
    fs::create_directories(kept[4].path);
    set_age(kept[4].path, 200000s);

    EXPECT_EQ(remove_stale_staging_dirs(root, 86400s), 2u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_dir)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(bare_prefix)));
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.why;
    EXPECT_EQ(test::read_file(outside / "keep.txt"), "not ours");
}

TEST(RemoveStaleStagingDirs, MissingOrLinkedRootRemovesNothing) {
    test::TempDir tmp;
    EXPECT_EQ(remove_stale_staging_dirs(tmp / "absent", 0s), 0u);
    fs::create_directories(tmp / "real/.zb-staging-0123456789abcdef");
    fs::create_directory_symlink(tmp / "real", tmp / "linked-root");
    EXPECT_EQ(remove_stale_staging_dirs(tmp / "linked-root", 0s), 0u);
    EXPECT_TRUE(fs::exists(tmp / "real/.zb-staging-0123456789abcdef"));
}

TEST(RemoveStaleStagingDirs, RootOfAnotherUserRemovesNothing) {
    test::TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root / ".zb-staging-0123456789abcdef");
    set_age(root / ".zb-staging-0123456789abcdef", 200000s);
    if (::chown(root.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a folder away needs root";
    EXPECT_EQ(remove_stale_staging_dirs(root, 0s), 0u);
    EXPECT_TRUE(fs::exists(root / ".zb-staging-0123456789abcdef"));
}

}  // namespace
}  // namespace zembra
