/*
 * Tests the system NoClobberFiles against a temporary folder. These are file operations that
 * refuse to replace a name already taken and do not follow symbolic links. The tests cover
 * inspecting nodes, moving and naming that fail with AlreadyExists, creating files with an exact
 * mode whatever the umask, opening only regular files, copying in pieces, and making folders and
 * removing trees without passing through links. They also check which errors count as a full disk.
 * FaultyFiles offers the same operations but fails one chosen operation, for testing error paths.
 */
#include "zembra/platform/no_clobber_files.hpp"

#include "support/faulty_no_clobber_files.hpp"
#include "support/file_times.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zembra::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// inspect describes the path itself: a link to a folder reports Link, a fifo reports Other, and a
// missing path is a result, not an error. read_link gives the stored target text.
TEST(NoClobberFiles, InspectSeesWhatThePathItselfIs) {
    TempDir tmp;
    write_file(tmp / "file", "abc");
    fs::create_directory(tmp / "dir");
    fs::create_directory_symlink(tmp / "dir", tmp / "link");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    NoClobberFiles& files = system_files();
    EXPECT_EQ(files.inspect(tmp / "file")->kind, NodeKind::File);
    EXPECT_EQ(files.inspect(tmp / "file")->size, 3u);
    EXPECT_EQ(files.inspect(tmp / "dir")->kind, NodeKind::Folder);
    EXPECT_EQ(files.inspect(tmp / "link")->kind, NodeKind::Link);
    EXPECT_EQ(files.inspect(tmp / "fifo")->kind, NodeKind::Other);
    EXPECT_EQ(files.inspect(tmp / "none")->kind, NodeKind::Missing);
    EXPECT_EQ(*files.read_link(tmp / "link"), (tmp / "dir").string());
}

TEST(NoClobberFiles, MovesRefuseATakenNameAndLeaveBothAlone) {
    TempDir tmp;
    write_file(tmp / "a", "new");
    write_file(tmp / "b", "old");
    fs::create_directory(tmp / "d");
    fs::create_symlink("nowhere", tmp / "dangling");
    NoClobberFiles& files = system_files();
    // A dangling link also counts as a taken name, and every failed move leaves both the source
    // and the target as they were.
    for (const char* taken : {"b", "d", "dangling"}) {
        auto moved = files.move_no_replace(tmp / "a", tmp / taken);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().kind, IoError::Kind::AlreadyExists) << taken;
    }
    EXPECT_EQ(read_file(tmp / "a"), "new");
    EXPECT_EQ(read_file(tmp / "b"), "old");
    ASSERT_TRUE(files.move_no_replace(tmp / "d", tmp / "e"));
    EXPECT_TRUE(fs::is_directory(tmp / "e"));
}

TEST(NoClobberFiles, AnUnnamedFileAppearsOnlyWhenNamedAndNeverTakesATakenName) {
    TempDir tmp;
    NoClobberFiles& files = system_files();
    // A umask of 0077 would narrow 0640 to 0600, so the final mode check shows the requested mode
    // is applied exactly.
    const mode_t saved = ::umask(0077);
    auto unnamed = files.create_unnamed_file(tmp.path(), 0640);
    ::umask(saved);
    if (!unnamed && unnamed.error().kind == IoError::Kind::Unsupported)
        GTEST_SKIP() << "this file system cannot create a file without a name";
    ASSERT_TRUE(unnamed) << unnamed.error().message;
    const std::string bytes = "whole";
    ASSERT_TRUE(files.write_all(unnamed->get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    ASSERT_TRUE(files.sync(unnamed->get()));
    // Written and synced data stays invisible: the folder is still empty until the file is named.
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    write_file(tmp / "taken", "old");
    fs::create_symlink("nowhere", tmp / "dangling");
    for (const char* taken : {"taken", "dangling"}) {
        auto named = files.name_file(unnamed->get(), tmp / taken);
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error().kind, IoError::Kind::AlreadyExists) << taken;
    }
    EXPECT_EQ(read_file(tmp / "taken"), "old");
    // Naming onto the dangling link must not create the file the link points to.
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));

    ASSERT_TRUE(files.name_file(unnamed->get(), tmp / "f"));
    ASSERT_TRUE(files.close(std::move(*unnamed)));
    EXPECT_EQ(read_file(tmp / "f"), "whole");
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(NoClobberFiles, NewFilesHaveTheirExactModeAndNeverReplaceOrFollow) {
    TempDir tmp;
    NoClobberFiles& files = system_files();
    // With a umask of 0077, 0755 would become 0700 unless the mode is set exactly.
    const mode_t saved = ::umask(0077);
    auto executable = files.create_new_file(tmp / "x", 0755);
    ::umask(saved);
    ASSERT_TRUE(executable);
    EXPECT_EQ(test::permission_bits(tmp / "x"), 0755u);
    auto secret = files.create_new_file(tmp / "s", 0600);
    ASSERT_TRUE(secret);
    EXPECT_EQ(test::permission_bits(tmp / "s"), 0600u);

    write_file(tmp / "outside", "keep");
    fs::create_symlink(tmp / "outside", tmp / "link");
    // The link's name counts as taken, so nothing is written through it to "outside".
    auto through_link = files.create_new_file(tmp / "link", 0644);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().kind, IoError::Kind::AlreadyExists);
    EXPECT_EQ(read_file(tmp / "outside"), "keep");
}

TEST(NoClobberFiles, OpensOnlyRegularFilesForReadingWithoutBlockingOnAFifo) {
    TempDir tmp;
    write_file(tmp / "file", "bytes");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(tmp / "file", tmp / "link");
    NoClobberFiles& files = system_files();
    auto opened = files.open_regular_file(tmp / "file");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size, 5u);
    // A fifo is refused without blocking; an open that waited for a writer would hang the test.
    EXPECT_FALSE(files.open_regular_file(tmp / "fifo"));
    EXPECT_FALSE(files.open_regular_file(tmp / "link"));
}

TEST(NoClobberFiles, CopiesPiecesAndSetsTimeAndMode) {
    TempDir tmp;
    // 3 MiB + 17 bytes with a 1 MiB buffer gives three full pieces, then one piece of 17 bytes,
    // and then 0, which ends the loop.
    const std::string bytes(3 * 1024 * 1024 + 17, 'z');
    write_file(tmp / "src", bytes);
    NoClobberFiles& files = system_files();
    auto in = files.open_regular_file(tmp / "src");
    auto out = files.create_new_file(tmp / "dst", 0600);
    ASSERT_TRUE(in && out);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t total = 0;
    for (;;) {
        auto n = files.copy_piece(in->fd.get(), out->get(), buffer.size(), buffer);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(total, bytes.size());
    // -86400 is one day before the epoch, which shows that negative times are kept.
    ASSERT_TRUE(files.set_modified(out->get(), -86400));
    // The read-only mode is set through the open descriptor, after writing, and sync and close
    // still succeed after it.
    ASSERT_TRUE(files.set_mode(out->get(), 0444));
    ASSERT_TRUE(files.sync(out->get()));
    ASSERT_TRUE(files.close(std::move(*out)));
    EXPECT_EQ(read_file(tmp / "dst"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -86400);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(NoClobberFiles, MakeFoldersRefusesALinkOnTheWay) {
    TempDir tmp;
    fs::create_directory(tmp / "outside");
    fs::create_directory(tmp / "base");
    fs::create_directory_symlink(tmp / "outside", tmp / "base/link");
    NoClobberFiles& files = system_files();
    // The link inside base would lead to outside; the call fails and creates nothing there.
    EXPECT_FALSE(files.make_folders(tmp / "base/link/a/b", 0755));
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    ASSERT_TRUE(files.make_folders(tmp / "base/x/y/z", 0700));
    // Intermediate folders get the requested mode too.
    EXPECT_EQ(test::permission_bits(tmp / "base/x/y"), 0700u);
    EXPECT_TRUE(files.make_folders(tmp / "base/x/y/z", 0700));  // existing folders are fine
    write_file(tmp / "base/file", "");
    // An existing file at the path is not accepted as a folder.
    EXPECT_FALSE(files.make_folders(tmp / "base/file", 0700));
}

TEST(NoClobberFiles, RemoveTreeNeverFollowsLinks) {
    TempDir tmp;
    write_file(tmp / "outside/keep", "keep");
    write_file(tmp / "tree/a/b/file", "x");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/a/link");
    NoClobberFiles& files = system_files();
    // The link inside the tree is removed as a link, and the file it leads to survives.
    ASSERT_TRUE(files.remove_tree(tmp / "tree"));
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_EQ(read_file(tmp / "outside/keep"), "keep");
    EXPECT_TRUE(files.remove_tree(tmp / "tree"));  // already gone
}

TEST(NoClobberFiles, ChmodOfAPathItselfRefusesALink) {
    TempDir tmp;
    write_file(tmp / "target", "x");
    ::chmod((tmp / "target").c_str(), 0644);
    fs::create_symlink(tmp / "target", tmp / "link");
    NoClobberFiles& files = system_files();
    // The call fails on the link itself and leaves the target's mode at 0644.
    EXPECT_FALSE(files.set_mode_no_follow(tmp / "link", 0600));
    EXPECT_EQ(test::permission_bits(tmp / "target"), 0644u);
    ASSERT_TRUE(files.set_mode_no_follow(tmp / "target", 0600));
    EXPECT_EQ(test::permission_bits(tmp / "target"), 0600u);
}

TEST(NoClobberFiles, FullDiskAndQuotaAreStorageFull) {
    // Both a full disk (ENOSPC) and an exhausted quota (EDQUOT) count as full storage; a general
    // I/O error (EIO) does not.
    EXPECT_TRUE(is_storage_full(IoError::from_errno(ENOSPC)));
    EXPECT_TRUE(is_storage_full(IoError::from_errno(EDQUOT)));
    EXPECT_FALSE(is_storage_full(IoError::from_errno(EIO)));
}

TEST(NoClobberFiles, TheTestSeamFailsTheChosenOperationOnly) {
    TempDir tmp;
    // Only Sync is failed, with ENOSPC; creating and writing go through to the real files.
    test::FaultyFiles files([](test::FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        if (op == test::FaultyFiles::Op::Sync) return IoError::from_errno(ENOSPC);
        return std::nullopt;
    });
    auto out = files.create_new_file(tmp / "f", 0600);
    ASSERT_TRUE(out);
    const std::uint8_t byte = 'x';
    EXPECT_TRUE(files.write_all(out->get(), {&byte, 1}));
    auto synced = files.sync(out->get());
    ASSERT_FALSE(synced);
    EXPECT_TRUE(is_storage_full(synced.error()));
}

}  // namespace
}  // namespace zembra::platform
