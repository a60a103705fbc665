#include "zembra/io/byte_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
    EXPECT_FALSE(BufferedFileWriter::create(dir / "link").has_value());
    EXPECT_EQ(zembra::test::read_file(dir / "target"), "keep me");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(BufferedFileWriter::create(dir / "fifo").has_value());
}
