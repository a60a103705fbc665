/*
 * Tests that LocalFileBlob reads byte ranges of a local file only when the whole range lies inside
 * it, and that it reports a missing file as NotFound with the system's error text.
 */
#include "zembra/archive/blob_source.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.hpp"

using zembra::LocalFileBlob;

TEST(LocalFileBlob, ReadsRangesWithinTheFileAndRefusesRangesPastItsEnd) {
    zembra::test::TempDir dir;
    zembra::test::write_file(dir / "blob", "0123456789");
    auto blob = LocalFileBlob::open(dir / "blob");
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->total_len().value(), 10u);

    std::vector<std::uint8_t> buf(4);
    ASSERT_EQ(blob->read_range(6, buf).value(), 4u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "6789");
    // Offset 7 plus 4 bytes would end at 11, past the 10-byte file, so the read fails instead of
    // returning the 3 bytes that exist.
    EXPECT_FALSE(blob->read_range(7, buf).has_value());
    EXPECT_EQ(blob->read_range(10, std::span<std::uint8_t>()).value(), 0u);
}

TEST(LocalFileBlob, MissingFileIsNotFound) {
    zembra::test::TempDir dir;
    auto blob = LocalFileBlob::open(dir / "absent");
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error().kind, zembra::IoError::Kind::NotFound);
    EXPECT_EQ(blob.error().display(), "No such file or directory");
}
