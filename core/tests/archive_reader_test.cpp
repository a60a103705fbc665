/*
 * Tests ArchiveReader against archives built in memory. write_archive makes a genuine archive with
 * ArchiveWriter, build_archive assembles chunk layouts chosen by the test, and read_all opens a
 * MemoryBlob and streams the data into a CollectSink, keeping the first error. The tests rely on a
 * 32-byte header, stored data chunks of 1 MiB plus 16 bytes, a manifest block, and a 48-byte
 * trailer that starts with the manifest offset and length as little-endian u64. Each case damages
 * one field or byte and checks the exact error text, so a change to an error's wording or to the
 * order of checks shows up here.
 */
#include "zembra/archive/archive_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive/archive_format.hpp"
#include "support/archive_builder.hpp"
#include "zembra/archive/archive_writer.hpp"

namespace {

namespace af = zembra::archive_format;
using zembra::OpenedArchive;
using zembra::StreamError;
using zembra::test::Bytes;
using zembra::test::CollectSink;
using zembra::test::MemoryBlob;

constexpr std::size_t MiB = 1 << 20;
// Stored size of a full data chunk, 1 MiB of compressed data plus 16 bytes, so stored chunk i
// begins at 32 + i * sealed_chunk.
constexpr std::size_t sealed_chunk = MiB + 16;

// Writes data in 300000-byte slices; for example 2 MiB + 300000 bytes becomes seven full slices
// and one of 297152. Finishing passes a manifest callback that ignores both of its arguments and
// returns json. Failures are only recorded with EXPECT, so whatever bytes were written are still
// returned.
Bytes write_archive(const Bytes& data, const std::string& json, const std::array<std::uint8_t, 64>& keys) {
    zembra::test::VectorWriter out;
    auto writer = zembra::ArchiveWriter::create(out, zembra::ArchiveKeys(keys));
    EXPECT_TRUE(writer.has_value());
    // Several writes, as the pack writer makes them.
    for (std::size_t at = 0; at < data.size(); at += 300000) {
        auto piece = std::span(data).subspan(at, std::min<std::size_t>(300000, data.size() - at));
        EXPECT_TRUE(writer->write(piece).has_value());
    }
    EXPECT_TRUE(std::move(*writer).finish([&](std::uint32_t, std::uint64_t) { return json; }).has_value());
    return std::move(out.bytes_);
}

// Opens and reads the whole archive; the error of whichever step fails, or the data read.
struct ReadResult {
    std::optional<StreamError> error;
    // Whatever reached the sink, kept even when reading fails, so tests can check how much got
    // through before an error.
    Bytes data;
    std::string manifest;
};

// Takes the file by value and moves it into the MemoryBlob. expected_len is handed to read_data as
// the length the data must have. The manifest is filled in only when opening succeeds.
ReadResult read_all(Bytes file, std::uint64_t expected_len, const std::array<std::uint8_t, 64>& keys) {
    ReadResult result;
    MemoryBlob blob(std::move(file));
    const zembra::ArchiveKeys archive_keys(keys);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys);
    if (!reader) {
        result.error = reader.error();
        return result;
    }
    result.manifest = reader->manifest_json();
    CollectSink sink;
    auto read = reader->read_data(expected_len, sink);
    if (!read) result.error = read.error();
    result.data = std::move(sink.bytes_);
    return result;
}

// Turns success into the string ok, so that each case compares a single string.
std::string error_text(const ReadResult& r) { return r.error ? r.error->display() : "ok"; }

// Prefixes of the display texts for the two error families; auth is a whole message, shared by
// every tampering case.
const std::string truncated = "backup is truncated or inconsistent: ";
const std::string bad_format = "not a zembra backup or unsupported format: ";
const std::string auth = "authentication failed (wrong key, tampered or reordered data)";

class ArchiveReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Incompressible, so the data stream has two full chunks and a short final one.
        data_ = zembra::test::random_bytes(2 * MiB + 300000);
        file_ = write_archive(data_, json_, keys_);
        // The manifest offset is the first field of the trailer, 48 bytes from the end of the
        // file.
        manifest_offset_ = af::get_u64_le(file_.data() + file_.size() - 48);
    }

    const std::array<std::uint8_t, 64> keys_ = zembra::test::test_keys();
    const zembra::ArchiveKeys archive_keys_{keys_};
    const std::string json_ = R"({"v":1,"items":[]})";
    Bytes data_;
    Bytes file_;
    std::uint64_t manifest_offset_ = 0;
};

TEST_F(ArchiveReaderTest, RoundTripsDataAndManifestInBoundedPieces) {
    MemoryBlob blob(file_);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys_);
    ASSERT_TRUE(reader.has_value()) << reader.error().display();
    const OpenedArchive& opened = reader->opened();
    EXPECT_EQ(opened.manifest_json, json_);
    // The data starts right after the 32-byte header and ends where the manifest begins.
    EXPECT_EQ(opened.data_start, 32u);
    EXPECT_EQ(opened.data_end, manifest_offset_);
    EXPECT_EQ(opened.data_chunks, 3u);

    CollectSink sink;
    blob.largest_read = 0;
    auto read = reader->read_data(data_.size(), sink);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(sink.bytes_, data_);
    // The sink never gets more than 256 KiB per call, and the blob is never asked for more than
    // four stored chunks at once, so memory stays bounded however large the archive is.
    EXPECT_LE(sink.largest_piece, 262144u);
    EXPECT_LE(blob.largest_read, 4 * sealed_chunk);
}

TEST_F(ArchiveReaderTest, EmptyArchiveAndOneFullFinalChunkReadBack) {
    // Empty data still makes a valid archive, which reads back as zero bytes.
    ReadResult empty = read_all(write_archive({}, "{}", keys_), 0, keys_);
    EXPECT_EQ(error_text(empty), "ok");
    EXPECT_TRUE(empty.data.empty());

    // Compressed data of exactly 1 MiB is a single full chunk sealed as final.
    const Bytes frame = zembra::test::zstd_frame(zembra::test::random_bytes(MiB - 40));
    // The first frame measures zstd's overhead on random input; the input is then grown by however
    // far that frame falls short of 1 MiB. For example, a frame of MiB - 10 bytes means 30 bytes
    // of overhead, so an input of MiB - 30 bytes frames to exactly MiB. The assert guards this
    // assumption.
    Bytes padded_input = zembra::test::random_bytes(MiB - 40 + (MiB - frame.size()));
    const Bytes exact = zembra::test::zstd_frame(padded_input);
    ASSERT_EQ(exact.size(), MiB);
    // The build_archive arguments, as the cases below use them, are the chunks, whether the last
    // is sealed as final, the chunk count written in the trailer, and the manifest.
    ReadResult one = read_all(zembra::test::build_archive(keys_, {exact}, true, 1, "{}"), padded_input.size(), keys_);
    EXPECT_EQ(error_text(one), "ok");
    EXPECT_EQ(one.data, padded_input);
}

// Each way of damaging a stored archive gives its own error, whether at opening or while reading the data.
TEST_F(ArchiveReaderTest, AlteredFilesGiveTheirExactErrors) {
    // Each helper returns a changed copy of file_, so the fixture stays intact for the next case.
    auto flip = [this](std::size_t at) {
        Bytes f = file_;
        f[at] ^= 0x01;
        return f;
    };
    auto from_end = [this](std::size_t back) { return file_.size() - back; };
    // Overwrites a u64 at a byte offset inside the trailer: 0 is the manifest offset and 8 is its
    // length.
    auto with_trailer_u64 = [this](std::size_t field, std::uint64_t value) {
        Bytes f = file_;
        af::put_u64_le(f.data() + f.size() - 48 + field, value);
        return f;
    };
    // Exchanges the first two stored data chunks; every byte is genuine and only their order
    // changes, which the auth message names as one cause.
    auto swapped_chunks = [this] {
        Bytes f = file_;
        std::swap_ranges(f.begin() + 32, f.begin() + 32 + sealed_chunk, f.begin() + 32 + sealed_chunk);
        return f;
    };
    // The manifest length is the trailer's second field.
    const std::uint64_t manifest_len = af::get_u64_le(file_.data() + file_.size() - 40);

    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    // 80 bytes, a header plus a trailer, is the least a file can hold, so 79 fails on length
    // first; cutting the last byte shifts the trailer, so its magic no longer matches. Header
    // bytes 0, 4, 6, 8 and 31 are the magic, version, flags, nonce prefix and last reserved byte.
    // The nonce prefix passes the format checks and only fails authentication. An offset one
    // higher or a length one lower no longer ends at the trailer, an offset of 31 overlaps the
    // header, and lengths of 16 or over 64 MiB are out of range.
    const std::vector<Case> cases = {
        {"79 bytes", Bytes(file_.begin(), file_.begin() + 79), truncated + "file too short"},
        {"last byte cut", Bytes(file_.begin(), file_.end() - 1), bad_format + "bad trailer magic"},
        {"header magic", flip(0), bad_format + "bad header magic"},
        {"header version", flip(4), bad_format + "unsupported version"},
        {"header flags", flip(6), bad_format + "nonzero flags or reserved bytes in header"},
        {"header reserved", flip(31), bad_format + "nonzero flags or reserved bytes in header"},
        {"header nonce prefix", flip(8), auth},
        {"trailer magic", flip(from_end(1)), bad_format + "bad trailer magic"},
        {"trailer reserved", flip(from_end(48 - 35)), bad_format + "nonzero reserved bytes in trailer"},
        {"trailer offset one more", with_trailer_u64(0, manifest_offset_ + 1), truncated + "inconsistent trailer"},
        {"trailer length one less", with_trailer_u64(8, manifest_len - 1), truncated + "inconsistent trailer"},
        {"trailer offset below header", with_trailer_u64(0, 31), truncated + "inconsistent trailer"},
        {"trailer offset overflows", with_trailer_u64(0, UINT64_MAX - 10), truncated + "inconsistent trailer"},
        {"trailer length 16", with_trailer_u64(8, 16), truncated + "inconsistent trailer"},
        {"trailer length over 64 MiB", with_trailer_u64(8, 64 * MiB + 1), truncated + "inconsistent trailer"},
        {"trailer manifest nonce", flip(from_end(48 - 16)), auth},
        {"trailer chunk count", flip(from_end(48 - 40)), auth},
        {"manifest block byte", flip(manifest_offset_ + 5), auth},
        {"data chunk byte", flip(32 + sealed_chunk + 100), auth},
        {"final data chunk tag", flip(manifest_offset_ - 1), auth},
        {"data chunks swapped", swapped_chunks(), auth},
    };
    // Trailer bytes 16, 35 and 40 hold the manifest nonce, a reserved byte and the chunk count;
    // only the reserved byte is a format check, and flipping either of the other two fails
    // authentication.
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(read_all(c.file, data_.size(), keys_)), c.error) << c.name;
    }

    // An 80-byte file passes the length check and fails on its trailer.
    Bytes eighty(file_.begin(), file_.begin() + 32);
    // The original trailer still points the manifest far past this short file, so the trailer is
    // inconsistent rather than the file too short.
    eighty.insert(eighty.end(), file_.end() - 48, file_.end());
    EXPECT_EQ(error_text(read_all(eighty, 0, keys_)), truncated + "inconsistent trailer");
}

TEST_F(ArchiveReaderTest, ManifestBlockLengthLimitsAreInclusive) {
    // Builds a header, len zero bytes, and a trailer whose manifest starts at 32 with length len.
    // Both 17 and 64 MiB pass the size checks and fail only when the zero bytes are authenticated,
    // so the accepted range is 17 to 64 MiB inclusive, next to the 16 and 64 MiB + 1 rejected
    // above.
    for (std::uint64_t len : {std::uint64_t{17}, std::uint64_t{64 * MiB}}) {
        Bytes f(file_.begin(), file_.begin() + 32);
        f.resize(32 + len, 0);
        Bytes t(file_.end() - 48, file_.end());
        af::put_u64_le(t.data(), 32);
        af::put_u64_le(t.data() + 8, len);
        f.insert(f.end(), t.begin(), t.end());
        EXPECT_EQ(error_text(read_all(f, 0, keys_)), auth) << len;
    }
}

TEST_F(ArchiveReaderTest, WrongKeysFailToAuthenticate) {
    auto other = zembra::test::test_keys(9);
    EXPECT_EQ(error_text(read_all(file_, data_.size(), other)), auth);

    // The right manifest key but another data key: the data is refused before any byte reaches the sink.
    auto mixed = keys_;
    // Only the first 32 of the 64 key bytes are replaced, which by this case is the data key; the
    // untouched last 32 still open the manifest.
    std::copy(other.begin(), other.begin() + 32, mixed.begin());
    ReadResult r = read_all(file_, data_.size(), mixed);
    EXPECT_EQ(error_text(r), auth);
    EXPECT_TRUE(r.data.empty());
}

TEST_F(ArchiveReaderTest, LengthMismatchesStopBeforeTheSinkTakesTooMuch) {
    // Expecting one byte fewer than stored, reading stops with LengthMismatch once the total
    // produced passes the expectation; actual is then larger, and the sink holds at most the
    // expected count, as a correct prefix.
    ReadResult shorter = read_all(file_, data_.size() - 1, keys_);
    ASSERT_TRUE(shorter.error.has_value());
    EXPECT_EQ(shorter.error->kind, StreamError::Kind::LengthMismatch);
    EXPECT_EQ(shorter.error->expected, data_.size() - 1);
    EXPECT_GT(shorter.error->actual, data_.size() - 1);
    EXPECT_LE(shorter.data.size(), data_.size() - 1);
    EXPECT_TRUE(std::equal(shorter.data.begin(), shorter.data.end(), data_.begin()));

    // Expecting one byte more can only be detected at the end, so the error reports the full
    // stored size as got.
    ReadResult longer = read_all(file_, data_.size() + 1, keys_);
    EXPECT_EQ(error_text(longer),
              fmt::format("archive length mismatch: expected {} bytes, got {}", data_.size() + 1, data_.size()));
}

TEST_F(ArchiveReaderTest, OpenedArchiveMustStillMatchTheStoredFile) {
    // A trailer chunk count of 0 over real chunks is refused as an empty data stream.
    const Bytes no_chunks =
        zembra::test::build_archive(keys_, zembra::test::cut_chunks(zembra::test::zstd_frame(data_)), true, 0, json_);
    EXPECT_EQ(error_text(read_all(no_chunks, data_.size(), keys_)), truncated + "empty data stream");

    // The header was replaced between opening and reading.
    MemoryBlob blob(file_);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys_);
    ASSERT_TRUE(reader.has_value());
    // After opening, a freshly written archive of the same data and keys replaces the bytes, and
    // read_data notices that the header no longer matches the one it opened with.
    blob.bytes_ = write_archive(data_, json_, keys_);
    CollectSink sink;
    auto read = reader->read_data(data_.size(), sink);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), truncated + "header changed since the manifest was read");
}

TEST_F(ArchiveReaderTest, FailuresOfTheSourceAndTheSinkAreIoErrors) {
    MemoryBlob blob(file_);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys_);
    ASSERT_TRUE(reader.has_value());

    CollectSink full;
    // The sink fails once 500000 bytes have reached it; its error comes back as an io error.
    full.fail_after = 500000;
    auto read = reader->read_data(data_.size(), full);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), "io error: sink full");

    // The stored bytes end early although the length said otherwise.
    MemoryBlob cut(file_);
    auto cut_reader = zembra::ArchiveReader::open(cut, archive_keys_);
    ASSERT_TRUE(cut_reader.has_value());
    // After opening, the bytes are cut to the header and 1000 bytes of the first chunk, while the
    // blob still claims the full length, so the first data read comes back short.
    cut.bytes_.resize(32 + 1000);
    cut.claimed_len = file_.size();
    CollectSink sink;
    read = cut_reader->read_data(data_.size(), sink);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), truncated + "short range read");

    MemoryBlob unreachable(file_);
    // Every read fails, so the blob's error comes back at opening already.
    unreachable.fail_reads = true;
    auto failed = zembra::ArchiveReader::open(unreachable, archive_keys_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "io error: connection lost");
}

// Chunks are fetched and opened a few ahead of the one decompressed, on a thread of their own. A tampered late chunk
// still ends the stream exactly after the chunks before it, and a sink that fails early stops the fetching.
TEST(ArchiveReaderAheadTest, ALateTamperedChunkOrAFailingSinkStopsTheFetchingThread) {
    const auto keys = zembra::test::test_keys();
    const zembra::ArchiveKeys archive_keys(keys);
    // Random data barely compresses, so 9 MiB becomes ten stored chunks, nine full and a short
    // final one.
    const Bytes data = zembra::test::random_bytes(9 * MiB);
    Bytes file = write_archive(data, R"({"v":1,"items":[]})", keys);
    file[32 + 6 * sealed_chunk + 1000] ^= 0x10;  // inside chunk 6 of 10

    MemoryBlob blob(file);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys);
    ASSERT_TRUE(reader.has_value());
    CollectSink sink;
    // Chunks 0 to 5 reach the sink before chunk 6 fails authentication, however far ahead the
    // fetching thread has read.
    auto read = reader->read_data(data.size(), sink);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), auth);
    // Random bytes are stored as they are: the six good chunks give a little less than 6 MiB, nothing beyond.
    EXPECT_GT(sink.bytes_.size(), 5 * MiB);
    EXPECT_LE(sink.bytes_.size(), 6 * MiB);
    EXPECT_TRUE(std::equal(sink.bytes_.begin(), sink.bytes_.end(), data.begin()));

    // The same reader reads again, with a sink that fails after 100000 bytes; the sink's error
    // comes back, since the damaged chunk lies much further in.
    CollectSink full;
    full.fail_after = 100000;
    read = reader->read_data(data.size(), full);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), "io error: sink full");
}

// A read that throws on the fetching thread (a cancelled download) ends the stream with that exception on the
// caller's thread, and the reader is still destroyed cleanly.
TEST(ArchiveReaderAheadTest, AnExceptionOfALateReadReachesTheCaller) {
    // A type thrown only here, so EXPECT_THROW shows that this very exception crosses from the
    // fetching thread.
    struct Stop {};
    // Once armed, answers the first window of data chunks and throws on the next.
    class StoppingBlob final : public zembra::BlobSource {
    public:
        explicit StoppingBlob(Bytes bytes) : inner_(std::move(bytes)) {}
        std::expected<std::uint64_t, zembra::BlobError> total_len() override { return inner_.total_len(); }
        std::expected<std::size_t, zembra::BlobError> read_range(std::uint64_t offset,
                                                                 std::span<std::uint8_t> out) override {
            // Once armed, any read that starts beyond offset 32 throws; reads at 32 or earlier
            // still succeed.
            if (armed && offset > 32) throw Stop{};
            return inner_.read_range(offset, out);
        }
        bool armed = false;

    private:
        MemoryBlob inner_;
    };
    const auto keys = zembra::test::test_keys();
    const zembra::ArchiveKeys archive_keys(keys);
    const Bytes data = zembra::test::random_bytes(9 * MiB);
    StoppingBlob blob(write_archive(data, R"({"v":1,"items":[]})", keys));
    auto reader = zembra::ArchiveReader::open(blob, archive_keys);
    ASSERT_TRUE(reader.has_value());
    // Armed after opening, so the reads of the header, trailer and manifest are unaffected.
    blob.armed = true;
    CollectSink sink;
    EXPECT_THROW((void)reader->read_data(data.size(), sink), Stop);
    // Only data from the read at offset 32 can reach the sink, and the round-trip test bounds one
    // read to four stored chunks.
    EXPECT_LE(sink.bytes_.size(), 4 * MiB);
}

// Files only a holder of the keys could write, whose chunk structure disagrees with the trailer or the frame.
TEST_F(ArchiveReaderTest, ChunkStructureFaultsOfKeyHolders) {
    using zembra::test::build_archive;
    // small fits in one chunk; big, random and just over 1 MiB, needs two.
    const Bytes small = zembra::test::random_bytes(5000);
    const Bytes small_frame = zembra::test::zstd_frame(small);
    const Bytes big = zembra::test::random_bytes(MiB + 1000);
    const auto big_chunks = zembra::test::cut_chunks(zembra::test::zstd_frame(big));
    ASSERT_EQ(big_chunks.size(), 2u);
    // A frame with two stray bytes after it, and a frame missing its last 10 bytes.
    Bytes with_trailing = small_frame;
    with_trailing.insert(with_trailing.end(), {'x', 'y'});
    Bytes cut_frame(small_frame.begin(), small_frame.end() - 10);

    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t len;
        std::string error;
    };
    // A trailer count that disagrees with the chunks present gives a different error depending on
    // which side has more. A final chunk without its flag, or a stream cut after a full chunk,
    // fails authentication, while 12 stray bytes after a full chunk read as a stream without a
    // final chunk. The frame cases fail only when the data is decompressed.
    const std::vector<Case> cases = {
        {"one chunk, trailer says two", build_archive(keys_, {small_frame}, true, 2, "{}"), small.size(),
         truncated + "data chunk count differs from the trailer"},
        {"two chunks, trailer says one", build_archive(keys_, big_chunks, true, 1, "{}"), big.size(),
         truncated + "more data chunks than the trailer states"},
        {"cut after a full chunk", build_archive(keys_, {big_chunks[0]}, false, 2, "{}"), big.size(), auth},
        {"cut leaving a few bytes", build_archive(keys_, {big_chunks[0]}, false, 2, "{}", Bytes(12, 0)), big.size(),
         truncated + "data stream ends without a final chunk"},
        {"bytes after the frame", build_archive(keys_, {with_trailing}, true, 1, "{}"), small.size(),
         truncated + "trailing data after the zstd frame"},
        {"frame cut short", build_archive(keys_, {cut_frame}, true, 1, "{}"), small.size(),
         "io error: incomplete frame"},
        {"no final chunk flag", build_archive(keys_, {small_frame}, false, 1, "{}"), small.size(), auth},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(read_all(c.file, c.len, keys_)), c.error) << c.name;
    }
}

TEST_F(ArchiveReaderTest, ManifestOver64MiBIsRefused) {
    const Bytes frame = zembra::test::zstd_frame({});
    // A manifest of 64 MiB + 1 spaces, one byte over the limit, is refused with a size error that
    // names the manifest.
    Bytes file = zembra::test::build_archive(keys_, {frame}, true, 1, std::string(64 * MiB + 1, ' '));
    EXPECT_EQ(error_text(read_all(file, 0, keys_)), "data exceeds the allowed size: manifest");
}

}  // namespace
