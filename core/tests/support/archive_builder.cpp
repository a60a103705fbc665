/*
 * Test helpers that build encrypted archives: seeded keys and data, zstd compression, chunk
 * cutting, and build_archive. build_archive assembles a header, data chunks sealed under the
 * header's SHA-256, optional junk, a compressed and sealed manifest, and a trailer locating that
 * manifest. The parameters for the final flag, the trailer count and the junk let tests produce
 * malformed archives on purpose.
 */
#include "support/archive_builder.hpp"

#include <sodium.h>
#include <zstd.h>

#include <random>
#include <stdexcept>

#include "archive/archive_format.hpp"
#include "archive/chunk_cipher.hpp"

namespace zembra::test {

namespace af = archive_format;

std::array<std::uint8_t, 64> test_keys(std::uint8_t seed) {
    std::array<std::uint8_t, 64> keys{};
    // Values wrap modulo 256, so seed 1 gives 31, 38, 45 and onward. The same seed always gives
    // the same keys.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return keys;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    // A seeded mt19937 makes the bytes repeatable. Each byte keeps only the low 8 bits of one
    // output.
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

Bytes zstd_frame(const Bytes& plain) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    // The checksum flag adds a content checksum to the frame.
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    // ZSTD_compressBound is the worst-case size, so one compress call always fits.
    Bytes out(ZSTD_compressBound(plain.size()));
    size_t n = ZSTD_compress2(c, out.data(), out.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::vector<Bytes> cut_chunks(const Bytes& bytes) {
    std::vector<Bytes> chunks;
    // The last chunk may be shorter than chunk_size, and empty input gives no chunks.
    for (std::size_t at = 0; at < bytes.size(); at += af::chunk_size) {
        auto end = std::min(bytes.size(), at + af::chunk_size);
        chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

Bytes build_archive(const std::array<std::uint8_t, 64>& keys, const std::vector<Bytes>& data_chunks, bool last_is_final,
                    std::uint32_t trailer_count, const std::string& manifest_json, const Bytes& junk) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    const std::span<const std::uint8_t, 64> key_span(keys);
    // The header starts zero-filled and then gets the magic, version and data nonce prefix. Its
    // SHA-256 is taken only after that and serves as associated data for every data chunk.
    Bytes file(af::header_size, 0);
    std::copy(af::magic.begin(), af::magic.end(), file.begin());
    file[af::header_version_offset] = af::version;
    const auto data_prefix = random_nonce_prefix();
    std::copy(data_prefix.begin(), data_prefix.end(), file.begin() + af::header_nonce_prefix_offset);
    std::array<std::uint8_t, 32> hd{};
    crypto_hash_sha256(hd.data(), file.data(), af::header_size);

    // The first 32 key bytes seal data and the last 32 seal the manifest.
    ChunkCipher data(key_span.first<32>(), data_prefix);
    for (std::size_t i = 0; i < data_chunks.size(); ++i) {
        Bytes sealed(data_chunks[i].size() + af::tag_size);
        // With last_is_final false, no data chunk is marked final.
        bool last = last_is_final && i + 1 == data_chunks.size();
        if (!data.seal_chunk(last, hd, data_chunks[i], sealed.data())) throw std::runtime_error("seal");
        file.insert(file.end(), sealed.begin(), sealed.end());
    }
    // Junk goes between the data and the manifest, and the manifest offset counts it.
    file.insert(file.end(), junk.begin(), junk.end());

    const std::uint64_t off = file.size();
    const Bytes z = zstd_frame(Bytes(manifest_json.begin(), manifest_json.end()));
    const auto pieces = cut_chunks(z);
    // The sealed manifest length is the compressed size plus one tag per piece. For example, a
    // 100-byte frame in one piece gives 100 + tag_size.
    const std::uint64_t len = z.size() + af::tag_size * pieces.size();
    const auto prefix = random_nonce_prefix();
    // The manifest's associated data binds the header hash, offset, length, nonce prefix and
    // trailer_count. trailer_count is taken as given, so a test can make it disagree with the real
    // piece count.
    const auto aad = af::chunk_aad(hd, off, len, prefix, trailer_count);
    ChunkCipher manifest(key_span.last<32>(), prefix);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Bytes sealed(pieces[i].size() + af::tag_size);
        // Only the last manifest piece is sealed as final.
        if (!manifest.seal_chunk(i + 1 == pieces.size(), aad, pieces[i], sealed.data()))
            throw std::runtime_error("seal");
        file.insert(file.end(), sealed.begin(), sealed.end());
    }

    // The trailer holds the offset at byte 0 and the length at byte 8, then the nonce prefix,
    // chunk count and magic at their format offsets.
    std::array<std::uint8_t, af::trailer_size> t{};
    af::put_u64_le(t.data(), off);
    af::put_u64_le(t.data() + 8, len);
    std::copy(prefix.begin(), prefix.end(), t.begin() + af::trailer_nonce_prefix_offset);
    af::put_u32_le(t.data() + af::trailer_chunk_count_offset, trailer_count);
    std::copy(af::magic.begin(), af::magic.end(), t.begin() + af::trailer_magic_offset);
    file.insert(file.end(), t.begin(), t.end());
    return file;
}

}  // namespace zembra::test
