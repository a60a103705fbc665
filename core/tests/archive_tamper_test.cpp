// Tamper matrix of the archive reader alone, in memory: every copy of a small archive with one bit flipped at any
// byte, and every copy cut short, is refused with the container's error before any byte reaches the sink.
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/tamper.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"

namespace zembra {
namespace {

// A few KiB as a backup writes them: compressible and incompressible bytes in one data chunk, a manifest chunk.
test::Bytes small_archive(const std::array<std::uint8_t, 64>& keys, std::uint64_t& archive_len) {
    test::Bytes plain(1500, 'a');
    const auto noise = test::random_bytes(3500);
    plain.insert(plain.end(), noise.begin(), noise.end());
    test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, ArchiveKeys(keys));
    EXPECT_TRUE(writer && writer->write(plain));
    archive_len = plain.size();
    EXPECT_TRUE(std::move(*writer).finish([](std::uint32_t chunks, std::uint64_t len) {
        return R"({"v":1,"archive_len":)" + std::to_string(len) + R"(,"data_chunks":)" + std::to_string(chunks) +
               R"(,"items":[]})";
    }));
    return out.bytes_;
}

// The reader's refusal of the bytes; a success, or bytes handed to the sink, fail the test.
std::string refusal_of(test::Bytes bytes, const std::array<std::uint8_t, 64>& keys, std::uint64_t archive_len) {
    test::MemoryBlob blob(std::move(bytes));
    const ArchiveKeys archive_keys(keys);
    auto reader = ArchiveReader::open(blob, archive_keys);
    if (!reader) return reader.error().display();
    test::CollectSink sink;
    auto read = reader->read_data(archive_len, sink);
    EXPECT_TRUE(sink.bytes_.empty()) << "unauthenticated bytes reached the sink";
    if (!read) return read.error().display();
    ADD_FAILURE() << "an altered archive was read";
    return {};
}

TEST(ArchiveTamperTest, EveryFlippedBitAndEveryCutIsRefusedBeforeTheSinkSeesAByte) {
    const auto keys = test::test_keys();
    std::uint64_t archive_len = 0;
    const test::Bytes archive = small_archive(keys, archive_len);
    ASSERT_GT(archive.size(), 3000u);
    {
        test::MemoryBlob blob(archive);
        const ArchiveKeys archive_keys(keys);
        auto reader = ArchiveReader::open(blob, archive_keys);
        ASSERT_TRUE(reader);
        test::CollectSink sink;
        ASSERT_TRUE(reader->read_data(archive_len, sink));
    }

    for (std::size_t pos = 0; pos < archive.size(); ++pos) {
        test::Bytes tampered = archive;
        tampered[pos] = test::flip_bit(pos, tampered[pos]);
        ASSERT_EQ(refusal_of(std::move(tampered), keys, archive_len), test::flipped_refusal(pos, archive.size()))
            << "bit " << pos % 8 << " of byte " << pos;
    }
    for (std::size_t len = 0; len < archive.size(); ++len) {
        ASSERT_EQ(refusal_of(test::Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(len)), keys,
                             archive_len),
                  test::cut_refusal(len))
            << "cut to " << len << " bytes";
    }
}

}  // namespace
}  // namespace zembra
