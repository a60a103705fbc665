/*
 * Tests where decrypted restore data is staged. staging_root_dir picks the runtime folder only
 * when it is a private, absolute, real folder, and otherwise picks TMPDIR. create_staging_dir
 * makes 0700 folders named after the PID namespace, the process id and a 16-character random part.
 * remove_stale_staging_dirs deletes only such folders whose process has ended, checking the root's
 * mode, ownership, links and the exact name shape. mode_of, make_dir and staging_name build and
 * inspect the fixtures.
 */
#include "zembra/restore/stage.hpp"

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "zembra/platform/process_ids.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

// lstat reports a link's own mode rather than its target's. The mask keeps the permission, setuid,
// setgid and sticky bits, so values like 0700 and 01777 compare directly.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// chmod runs after creation because create_directories is subject to the umask; only the last
// level gets the mode.
fs::path make_dir(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

// A staging folder's name, as this process would make it unless told otherwise.
std::string staging_name(std::optional<long long> pid = std::nullopt,
                         std::uint64_t pid_namespace = platform::pid_namespace_id(),
                         std::string_view random = "00112233aabbccdd") {
    // Tests vary the random part (too short, capitals, trailing text) to make names the sweep must
    // reject.
    return fmt::format(".zb-staging-{}-{}-{}", pid_namespace, pid.value_or(::getpid()), random);
}

// Decrypted data stays with its user: in the runtime folder when that is private, else straight in the system's
// temporary folder under a name nobody can guess, never in a folder another user could have made first.
TEST(StagingRootDir, IsThePrivateRuntimeFolderElseTheTemporaryFolder) {
    test::TempDir tmp;
    // Pointing TMPDIR at the test folder makes the fallback root predictable.
    test::EnvVar tmpdir("TMPDIR", tmp.path().string());
    const fs::path runtime = make_dir(tmp / "run", 0700);
    make_dir(tmp / "open", 0755);
    // The link leads to a private folder, yet the "a link" case still expects the fallback.
    fs::create_directory_symlink(runtime, tmp / "link");
    struct Case {
        const char* what;
        std::optional<std::string> runtime_dir;
        fs::path root;
    };
    for (const Case& c : {
             // Only this case yields a zembra-staging subfolder of the runtime folder; every other
             // case falls back to the temporary folder itself.
             Case{"a private runtime folder", runtime.string(), runtime / "zembra-staging"},
             Case{"no runtime folder", std::nullopt, tmp.path()},
             Case{"one others may enter", (tmp / "open").string(), tmp.path()},
             Case{"a link", (tmp / "link").string(), tmp.path()},
             Case{"a relative one", "run", tmp.path()},
             Case{"a missing one", (tmp / "gone").string(), tmp.path()},
         }) {
        // A nullopt value stands for the variable being absent, as the case's description says.
        test::EnvVar xdg("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(staging_root_dir(), c.root) << c.what;
    }
}

TEST(CreateStagingDir, MakesAPrivateFolderNamedByItsProcessUnderARandomName) {
    test::TempDir tmp;
    // Neither level exists yet; the test expects create_staging_dir to make them and leave the
    // root at 0700.
    const fs::path root = tmp / "run/zembra-staging";
    auto first = create_staging_dir(root);
    auto second = create_staging_dir(root);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(first->parent_path(), root);
    EXPECT_NE(*first, *second);
    // The prefix is the default name minus its 16-character random tail,
    // ".zb-staging-<namespace>-<pid>-". Each made folder must share it and be exactly 16
    // characters longer.
    const std::string owner = staging_name().substr(0, staging_name().size() - 16);
    for (const fs::path& dir : {*first, *second}) {
        EXPECT_EQ(mode_of(dir), 0700u);
        const std::string name = dir.filename().string();
        EXPECT_TRUE(name.starts_with(owner)) << name;
        EXPECT_EQ(name.size(), owner.size() + 16);
    }
    // Only this process's own folders are made: a name taken by anything else is never used.
    EXPECT_EQ(remove_stale_staging_dirs(root), 0u);
    EXPECT_TRUE(fs::exists(*first) && fs::exists(*second));

    test::write_file(tmp / "file", "x");
    // A root that is a regular file makes creation fail.
    EXPECT_FALSE(create_staging_dir(tmp / "file"));
}

// A folder a run left behind goes once its process has ended, whatever its age; nothing else is touched.
TEST(RemoveStaleStagingDirs, RemovesOnlyOurFoldersOfEndedProcessesAndNeverFollowsLinks) {
    test::TempDir tmp;
    const fs::path root = make_dir(tmp / "root", 0700);
    const fs::path outside = tmp / "outside";
    test::write_file(outside / "keep.txt", "not ours");
    // ASSERT_GT stops the test if the helper did not give a usable ended process id.
    const int ended = test::ended_process_id();
    ASSERT_GT(ended, 0);

    // This is the only folder the sweep below may remove.
    const fs::path left = make_dir(root / staging_name(ended), 0700);
    test::write_file(left / "i0/secret", "key");
    ::chmod((left / "i0").c_str(), 0700);
    // Removing the stale folder must delete this link, not descend through it; keep.txt is checked
    // at the end.
    fs::create_directory_symlink(outside, left / "i0/link-out");

    struct Kept {
        std::string name;
        const char* why;
    };
    // Each entry names one reason to keep a folder. Indexes 3, 4 and 5 are reshaped below, so the
    // order matters.
    const std::vector<Kept> kept{
        {staging_name(), "this process's own"},
        {staging_name(1), "of a process that runs"},
        {staging_name(ended, platform::pid_namespace_id() + 1), "of another PID namespace"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233aabbccde"), "others may enter it"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233aabbccdf"), "a link"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233aabbcce0"), "a plain file"},
        {".zb-staging-00112233aabbccdd", "a name without its process"},
        {staging_name(0), "process id 0"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233"), "a short random part"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233AABBCCDD"), "capitals"},
        {staging_name(ended, platform::pid_namespace_id(), "00112233aabbccdd-x"), "more after it"},
    };
    for (const Kept& k : kept) make_dir(root / k.name, 0700);
    ::chmod((root / kept[3].name).c_str(), 0755);
    fs::remove(root / kept[4].name);
    // kept[4] becomes a link to the outside folder, under a name that would otherwise qualify.
    fs::create_directory_symlink(outside, root / kept[4].name);
    fs::remove(root / kept[5].name);
    // kept[5] becomes a plain file.
    test::write_file(root / kept[5].name, "x");

    // Exactly one removal, the folder `left`.
    EXPECT_EQ(remove_stale_staging_dirs(root), 1u);
    // symlink_status counts a dangling link as existing, so a link that was replaced or kept is
    // still seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    for (const Kept& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(root / k.name))) << k.why;
    EXPECT_EQ(test::read_file(outside / "keep.txt"), "not ours");
}

// In a folder whose entries anyone may rename, a folder of ours could be swapped for a link while being removed.
TEST(RemoveStaleStagingDirs, SweepsOnlyWhereEntriesStayWithTheirOwners) {
    test::TempDir tmp;
    const int ended = test::ended_process_id();
    ASSERT_GT(ended, 0);
    struct Case {
        const char* what;
        mode_t mode;
        bool swept;
    };
    // A root is swept when only we write it, or when it is sticky; a world-writable root without
    // the sticky bit is left alone.
    for (const Case& c : {Case{"ours, only we write", 0755, true}, Case{"sticky, anyone writes", 01777, true},
                          Case{"anyone writes, not sticky", 0777, false}}) {
        SCOPED_TRACE(c.what);
        // The octal mode in the folder name gives each case its own root.
        const fs::path root = make_dir(tmp / fmt::format("root-{:o}", c.mode), c.mode);
        const fs::path left = make_dir(root / staging_name(ended), 0700);
        EXPECT_EQ(remove_stale_staging_dirs(root), c.swept ? 1u : 0u);
        EXPECT_EQ(fs::exists(left), !c.swept);
    }
    // A root that does not exist removes nothing and does not fail.
    EXPECT_EQ(remove_stale_staging_dirs(tmp / "absent"), 0u);
}

TEST(RemoveStaleStagingDirs, LeavesAFolderOfAnotherUser) {
    test::TempDir tmp;
    // The root is sticky and the folder is 0700, so ownership is the only reason left to keep it.
    const fs::path root = make_dir(tmp / "root", 01777);
    const int ended = test::ended_process_id();
    ASSERT_GT(ended, 0);
    const fs::path theirs = make_dir(root / staging_name(ended), 0700);
    // Changing a folder's owner needs privilege, so without it the test is skipped.
    if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a folder away needs root";
    EXPECT_EQ(remove_stale_staging_dirs(root), 0u);
    EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace
}  // namespace zembra
