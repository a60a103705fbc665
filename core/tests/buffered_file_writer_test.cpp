/*
 * Tests BufferedFileWriter. Creating it over an existing regular file replaces that file's
 * contents, while a symlink or a FIFO path is refused. Write and sync failures injected through
 * FaultyFileSystem come back as errors that carry the injected errno.
 */
#include "zembra/io/byte_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zembra::BufferedFileWriter;
using zembra::test::TempDir;

TEST(BufferedFileWriter, ReplacesAFileButNeverWritesThroughALinkOrIntoASpecialFile) {
    TempDir dir;
    zembra::test::write_file(dir / "old", "previous contents");
    auto writer = BufferedFileWriter::create(dir / "old");
    ASSERT_TRUE(writer.has_value());
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    ASSERT_TRUE(writer->write_all(bytes).has_value());
    ASSERT_TRUE(writer->flush().has_value());
    EXPECT_EQ(zembra::test::read_file(dir / "old"), "new");

    zembra::test::write_file(dir / "target", "keep me");
    fs::create_symlink(dir / "target", dir / "link");
    // Creation through the link fails and the target keeps its bytes, so the writer does not
    // follow the link.
    EXPECT_FALSE(BufferedFileWriter::create(dir / "link").has_value());
    EXPECT_EQ(zembra::test::read_file(dir / "target"), "keep me");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(BufferedFileWriter::create(dir / "fifo").has_value());
}

TEST(BufferedFileWriter, AFullDiskAndAFailedSyncAreReported) {
    TempDir dir;
    using Call = zembra::test::FaultyFileSystem::Call;
    zembra::test::FaultyFileSystem files;
    // The write rule on "full" lets five bytes reach the file before failing with ENOSPC, as the
    // later read of "abcde" shows.
    files.add({Call::Write, "full", ENOSPC, 5});
    files.add({Call::Sync, "unsynced", EIO});

    auto full = BufferedFileWriter::create(dir / "full", 4, files);
    ASSERT_TRUE(full.has_value());
    const std::uint8_t first[] = {'a', 'b', 'c'};
    const std::uint8_t second[] = {'d', 'e', 'f', 'g', 'h'};
    ASSERT_TRUE(full->write_all(first).has_value());  // held in the buffer
    // The buffer holds 4 bytes, and "abc" plus "defgh" overflow it, so bytes go to the file and
    // hit the injected failure after 5 of the 8.
    auto failed = full->write_all(second);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), zembra::IoError::from_errno(ENOSPC).display());
    EXPECT_EQ(zembra::test::read_file(dir / "full"), "abcde");

    auto unsynced = BufferedFileWriter::create(dir / "unsynced", BufferedFileWriter::default_buffer_size, files);
    ASSERT_TRUE(unsynced.has_value());
    ASSERT_TRUE(unsynced->write_all(first).has_value());
    auto synced = unsynced->sync();
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error().display(), zembra::IoError::from_errno(EIO).display());
    EXPECT_EQ(zembra::test::read_file(dir / "unsynced"), "abc");  // flushed before the sync was asked
}
