/*
 * Tests the byte layout the archive writer produces and the limits it enforces. The layout is a
 * 32-byte header that starts with "ZBBK" and version 1, then sealed zstd data chunks, then the
 * sealed manifest, then a 48-byte trailer that ends in "ZBBK". write_archive runs create, write
 * and finish in that order and keeps the chunk count and data length the writer hands to the
 * manifest callback. Written reads the trailer fields back from the end of the file. Some tests
 * rebuild nonces and associated data by hand and open chunks with libsodium, so they check the
 * format itself rather than only round-tripping it.
 */
#include "zembra/archive/archive_writer.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zstd.h>

#include "archive/archive_format.hpp"
#include "archive/chunk_cipher.hpp"
#include "support/archive_builder.hpp"
#include "support/memory_io.hpp"
#include "zembra/archive/archive_reader.hpp"

namespace {

namespace af = zembra::archive_format;
using zembra::ArchiveWriter;
using zembra::StreamError;
using zembra::test::Bytes;

// Plaintext size of a full chunk; sealed, a full chunk takes MiB + 16 bytes because of the tag.
constexpr std::size_t MiB = 1 << 20;

// The finished archive together with the chunk count and data length that finish passed to the
// manifest callback.
struct Written {
    Bytes file;
    std::uint32_t chunks = 0;
    std::uint64_t archive_len = 0;

    // The trailer starts 48 bytes before the end: the manifest offset is at 0, its length at 8,
    // and the u32 data chunk count at 40.
    std::uint64_t manifest_offset() const { return af::get_u64_le(file.data() + file.size() - 48); }
    std::uint64_t manifest_len() const { return af::get_u64_le(file.data() + file.size() - 40); }
    std::uint32_t trailer_count() const { return af::get_u32_le(file.data() + file.size() - 8); }
    // Compressed data bytes: the data stream less one tag per chunk.
    std::uint64_t compressed_data() const { return manifest_offset() - 32 - 16ull * trailer_count(); }
};

// Example: empty data still gives one data chunk and an archive_len of 0, as the layout test
// checks.
Written write_archive(const Bytes& data, const std::string& json = "{}") {
    zembra::test::VectorWriter out;
    const auto keys = zembra::test::test_keys();
    auto writer = ArchiveWriter::create(out, zembra::ArchiveKeys(keys));
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->write(data).has_value());
    Written w;
    // finish consumes the writer; the callback learns the counts before the manifest text is
    // sealed, so the JSON can record them.
    auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
        w.chunks = chunks;
        w.archive_len = len;
        return json;
    });
    EXPECT_TRUE(done.has_value()) << done.error().display();
    w.file = std::move(out.bytes_);
    return w;
}

// Random data whose compressed form through the writer is exactly target bytes (zstd stores it raw, so the
// overhead is fixed for a given length and a few corrections reach it).
Written write_compressing_to(std::size_t target) {
    // Starts at the target length and corrects by the miss. If n = 1048576 came out as 1048590
    // compressed, the next n is 1048576 + 1048576 - 1048590 = 1048562.
    std::size_t n = target;
    for (int i = 0; i < 8; ++i) {
        Written w = write_archive(zembra::test::random_bytes(n));
        if (w.compressed_data() == target) return w;
        n = n + target - w.compressed_data();
    }
    ADD_FAILURE() << "could not reach " << target << " compressed bytes";
    return {};
}

// With no data, the stream still holds a single final chunk of an empty zstd frame.
TEST(ArchiveWriter, LayoutOfAnArchiveWithoutData) {
    Written w = write_archive({});
    EXPECT_EQ(w.chunks, 1u);
    EXPECT_EQ(w.archive_len, 0u);
    EXPECT_EQ(w.trailer_count(), 1u);
    // Nothing lies between the manifest and the trailer, and nothing follows the trailer.
    EXPECT_EQ(w.manifest_offset() + w.manifest_len() + 48, w.file.size());
    EXPECT_LT(w.manifest_offset() - 32, 64u);  // a few bytes of empty zstd frame plus the tag

    const Bytes& f = w.file;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "ZBBK");
    EXPECT_EQ(f[4], 1);
    // The zero bytes sit on either side of the data nonce prefix, which fills header bytes 8 to
    // 26.
    for (std::size_t i : {5u, 6u, 7u, 27u, 28u, 29u, 30u, 31u}) EXPECT_EQ(f[i], 0) << "header byte " << i;
    // Trailer bytes 35 to 39 lie between the 19-byte manifest nonce prefix (16 to 34) and the
    // chunk count at 40.
    for (std::size_t i = 35; i < 40; ++i) EXPECT_EQ(f[f.size() - 48 + i], 0) << "trailer byte " << i;
    EXPECT_EQ(std::string(f.end() - 4, f.end()), "ZBBK");
}

// Opens chunk `counter` of a stream with a nonce built here from the documented layout, not by the code under test.
Bytes open_by_hand(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> prefix, std::uint32_t counter,
                   bool last, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> key) {
    // Nonce layout: the 19-byte prefix, a big-endian counter in bytes 19 to 22, and a final flag
    // in byte 23; counter 1 gives bytes 0, 0, 0, 1.
    std::array<std::uint8_t, 24> nonce{};
    std::copy(prefix.begin(), prefix.end(), nonce.begin());
    nonce[19] = static_cast<std::uint8_t>(counter >> 24);
    nonce[20] = static_cast<std::uint8_t>(counter >> 16);
    nonce[21] = static_cast<std::uint8_t>(counter >> 8);
    nonce[22] = static_cast<std::uint8_t>(counter);
    nonce[23] = last ? 1 : 0;
    // The plaintext is the sealed size less the 16-byte tag; a failed open returns an empty
    // buffer, which the size and emptiness asserts then catch.
    Bytes plain(sealed.size() - 16);
    unsigned long long n = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(), sealed.size(),
                                                        aad.data(), aad.size(), nonce.data(), key.data());
    if (rc != 0) return {};
    return plain;
}

TEST(ArchiveWriter, ChunksAreSealedUnderTheDocumentedNoncesAndAssociatedData) {
    // 5000 random bytes past 1 MiB still compress to more than 1 MiB, so the data spans a full
    // chunk and a final one.
    const Bytes data = zembra::test::random_bytes(MiB + 5000);
    Written w = write_archive(data, R"({"v":1})");
    ASSERT_EQ(w.chunks, 2u);
    const Bytes& f = w.file;
    const auto keys = zembra::test::test_keys();
    std::array<std::uint8_t, 32> hd{};
    // Data chunks are bound to the header through its SHA-256, used as their associated data.
    crypto_hash_sha256(hd.data(), f.data(), 32);
    auto data_prefix = std::span(f).subspan(8, 19);

    // Data: chunk 0 full and not final, chunk 1 the rest and final.
    Bytes c0 = open_by_hand(std::span(f).subspan(32, MiB + 16), data_prefix, 0, false, hd, std::span(keys).first(32));
    ASSERT_EQ(c0.size(), MiB);
    const std::size_t rest = w.manifest_offset() - 32 - (MiB + 16);
    Bytes c1 =
        open_by_hand(std::span(f).subspan(32 + MiB + 16, rest), data_prefix, 1, true, hd, std::span(keys).first(32));
    ASSERT_EQ(c1.size(), rest - 16);
    c0.insert(c0.end(), c1.begin(), c1.end());
    Bytes plain(data.size());
    // The two chunk plaintexts together form one zstd frame, so they must be joined before
    // decompressing.
    ASSERT_EQ(ZSTD_decompress(plain.data(), plain.size(), c0.data(), c0.size()), data.size());
    EXPECT_EQ(plain, data);

    // Manifest: one final chunk under the 71-byte associated data.
    const std::uint8_t* t = f.data() + f.size() - 48;
    // 32 bytes of header hash, 16 of offset and length, 19 of nonce prefix and 4 of chunk count
    // make the 71.
    Bytes aad(hd.begin(), hd.end());
    aad.insert(aad.end(), t, t + 16);       // offset, length
    aad.insert(aad.end(), t + 16, t + 35);  // manifest nonce prefix
    aad.insert(aad.end(), t + 40, t + 44);  // data chunk count
    ASSERT_EQ(aad.size(), 71u);
    Bytes m = open_by_hand(std::span(f).subspan(w.manifest_offset(), w.manifest_len()), std::span(t + 16, 19), 0, true,
                           aad, std::span(keys).last(32));
    ASSERT_FALSE(m.empty());
    // 64 bytes is ample room for {"v":1}; the resize trims to the decompressed length.
    std::string json(64, '\0');
    json.resize(ZSTD_decompress(json.data(), json.size(), m.data(), m.size()));
    EXPECT_EQ(json, R"({"v":1})");
}

TEST(ArchiveWriter, CompressedDataOfExactlyOneChunkIsOneFinalChunk) {
    Written one = write_compressing_to(MiB);
    EXPECT_EQ(one.chunks, 1u);
    EXPECT_EQ(one.manifest_offset(), 32 + MiB + 16);

    // One byte past a full chunk opens a second final chunk of 1 + 16 = 17 sealed bytes.
    Written two = write_compressing_to(MiB + 1);
    EXPECT_EQ(two.chunks, 2u);
    EXPECT_EQ(two.manifest_offset(), 32 + (MiB + 16) + 17);
}

TEST(ArchiveWriter, ManifestChunksFollowTheCompressedManifestSize) {
    // Random text stored raw by zstd: find lengths compressing to exactly 1 MiB and one byte more.
    auto manifest_len_for = [](std::size_t target) {
        std::size_t n = target;
        for (int i = 0; i < 8; ++i) {
            Bytes r = zembra::test::random_bytes(n, 3);
            std::string json(r.begin(), r.end());
            Written w = write_archive({}, json);
            // Removes one tag per sealed piece. For MiB + 16 this gives 1 piece and z = MiB; for
            // MiB + 33 it gives 2 pieces and z = MiB + 1.
            std::size_t pieces = (w.manifest_len() + MiB + 15) / (MiB + 16);
            std::size_t z = w.manifest_len() - 16 * pieces;
            if (z == target) return w.manifest_len();
            n = n + target - z;
        }
        // Zero when eight tries never hit the target, which the EXPECT_EQ then reports.
        return std::uint64_t{0};
    };
    EXPECT_EQ(manifest_len_for(MiB), MiB + 16);
    EXPECT_EQ(manifest_len_for(MiB + 1), MiB + 1 + 32);
}

TEST(ArchiveWriter, ManifestJsonUpTo64MiBIsAccepted) {
    // 64 MiB of JSON is the largest manifest accepted; one byte more is refused by finish.
    EXPECT_NO_FATAL_FAILURE(write_archive({}, std::string(64 * MiB, ' ')));

    zembra::test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    auto done = std::move(*writer).finish([](std::uint32_t, std::uint64_t) { return std::string(64 * MiB + 1, ' '); });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().display(), "data exceeds the allowed size: manifest");
}

// A manifest handed over in many pieces is sealed as one frame of the whole text, and the format's limit applies to
// the pieces together.
TEST(ArchiveWriter, AManifestWrittenInPiecesIsTheWholeTextAndCountsAgainstTheLimit) {
    const Bytes random = zembra::test::random_bytes(3 * MiB, 5);
    const std::string noise(random.begin(), random.end());
    const std::string blanks(MiB, ' ');
    struct Case {
        const std::string& text;  // the pieces are cut from it, over and over
        std::size_t piece;
        std::size_t total;
        bool accepted;
    };
    for (const Case& c : {Case{noise, 4096, noise.size(), true}, Case{blanks, MiB, 64 * MiB, true},
                          Case{blanks, MiB, 64 * MiB + 1, false}}) {
        SCOPED_TRACE(c.total);
        zembra::test::VectorWriter out;
        const zembra::ArchiveKeys keys(zembra::test::test_keys());
        auto writer = ArchiveWriter::create(out, keys);
        ASSERT_TRUE(writer.has_value());
        std::string whole;
        auto done = std::move(*writer).finish(
            ArchiveWriter::ManifestWriter([&](std::uint32_t, std::uint64_t, const ArchiveWriter::ManifestOutput& to) {
                // Pieces wrap around the text, so the blanks cases repeat the 1 MiB string, and
                // the refused case ends with a 65th piece of a single byte.
                for (std::size_t at = 0; at < c.total; at += c.piece) {
                    const std::size_t n = std::min(c.piece, c.total - at);
                    const std::string piece = c.text.substr(at % c.text.size(), n);
                    whole += piece;
                    to(piece);
                }
            }));
        if (!c.accepted) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().display(), "data exceeds the allowed size: manifest");
            continue;
        }
        ASSERT_TRUE(done.has_value()) << done.error().display();
        zembra::test::MemoryBlob blob(std::move(out.bytes_));
        auto reader = zembra::ArchiveReader::open(blob, keys);
        ASSERT_TRUE(reader.has_value()) << reader.error().display();
        EXPECT_TRUE(reader->manifest_json() == whole);
    }
}

TEST(ArchiveWriter, TwoWritesOfTheSameInputDifferInNoncesAndChunks) {
    const Bytes data = zembra::test::random_bytes(1000);
    Written a = write_archive(data);
    Written b = write_archive(data);
    ASSERT_EQ(a.file.size(), b.file.size());
    // Both the data nonce prefix in the header and the manifest nonce prefix in the trailer differ
    // between runs, and so do the first sealed data bytes.
    EXPECT_FALSE(std::equal(a.file.begin() + 8, a.file.begin() + 27, b.file.begin() + 8));
    EXPECT_FALSE(std::equal(a.file.end() - 32, a.file.end() - 13, b.file.end() - 32));
    EXPECT_FALSE(std::equal(a.file.begin() + 32, a.file.begin() + 64, b.file.begin() + 32));
}

TEST(ArchiveWriter, OutputFailuresAreIoErrors) {
    zembra::test::VectorWriter no_room;
    // create already writes to the output, so a 10-byte limit makes it fail, and it reports the
    // failure as an io error.
    no_room.fail_after = 10;
    auto refused = ArchiveWriter::create(no_room, zembra::ArchiveKeys(zembra::test::test_keys()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "io error: disk full");

    zembra::test::VectorWriter out;
    out.fail_after = 100;
    auto writer = ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    ASSERT_TRUE(writer.has_value());
    // 3 MiB of random data is far past the 100-byte limit; this failure keeps the output's own
    // text.
    auto wrote = writer->write(zembra::test::random_bytes(3 * MiB));
    // Chunks are written on the writer's own thread: the failure shows at the latest when the writer flushes.
    if (wrote) wrote = writer->flush();
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error().display(), "disk full");
}

TEST(ChunkCipher, CounterEndsTheStream) {
    const auto keys = zembra::test::test_keys();
    const auto key = std::span<const std::uint8_t, 64>(keys).first<32>();
    const std::array<std::uint8_t, 19> prefix{};
    const std::array<std::uint8_t, 1> plain{42};
    std::array<std::uint8_t, 17> sealed{};

    // A cipher at the last counter can seal only a final chunk, and after that it seals nothing.
    zembra::ChunkCipher last_counter(key, prefix, af::max_counter);
    EXPECT_FALSE(last_counter.seal_chunk(false, {}, plain, sealed.data()));
    EXPECT_TRUE(last_counter.seal_chunk(true, {}, plain, sealed.data()));
    EXPECT_FALSE(last_counter.seal_chunk(true, {}, plain, sealed.data()));  // nothing after the final chunk

    std::array<std::uint8_t, 1> out{};
    zembra::ChunkCipher opener(key, prefix, af::max_counter);
    // The final flag is part of the nonce, so a final chunk does not open as a non-final one.
    EXPECT_FALSE(opener.open_chunk(false, {}, sealed, out.data()));
    zembra::ChunkCipher final_opener(key, prefix, af::max_counter);
    EXPECT_TRUE(final_opener.open_chunk(true, {}, sealed, out.data()));
    EXPECT_EQ(out[0], 42);
}

// A second finish is refused in every build, not only where assertions are compiled in.
TEST(ArchiveWriter, FinishedWriterRefusesMore) {
    zembra::test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    ASSERT_TRUE(writer.has_value());
    auto manifest = [](std::uint32_t, std::uint64_t) { return std::string("{}"); };
    ASSERT_TRUE(std::move(*writer).finish(manifest).has_value());
    const Bytes finished = out.bytes_;

    // A second finish on the consumed writer fails without panicking. Later writes also fail and
    // add no bytes to the output.
    auto again = std::move(*writer).finish(manifest);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().display(), "io error: not finished");
    EXPECT_FALSE(writer->write(Bytes{1, 2, 3}).has_value());
    EXPECT_EQ(out.bytes_, finished);
}

}  // namespace
