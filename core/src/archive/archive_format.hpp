#pragma once

// The constants of the encrypted archive container; FORMAT.md beside this file describes the byte layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zembra::archive_format {

inline constexpr std::array<std::uint8_t, 4> magic = {'Z', 'B', 'B', 'K'};
inline constexpr std::uint8_t version = 1;

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t digest_size = 32;  // SHA-256 of the header
inline constexpr std::size_t tag_size = 16;     // Poly1305 tag after each chunk's ciphertext

// Nonce: 19-byte stream prefix, 32-bit big-endian chunk counter, one last-chunk flag byte.
inline constexpr std::size_t nonce_prefix_size = 19;
inline constexpr std::size_t nonce_counter_offset = 19;
inline constexpr std::size_t nonce_flag_offset = 23;
inline constexpr std::size_t nonce_size = 24;
inline constexpr std::uint8_t flag_not_last = 0x00;
inline constexpr std::uint8_t flag_last = 0x01;
// A non-final chunk may not be sealed with this counter: the next chunk would have none left.
inline constexpr std::uint32_t max_counter = 0xFFFFFFFF;

// Header, 32 bytes at offset 0.
inline constexpr std::size_t header_size = 32;
inline constexpr std::size_t header_magic_offset = 0;
inline constexpr std::size_t header_version_offset = 4;
inline constexpr std::size_t header_flags_offset = 5;         // 3 zero bytes
inline constexpr std::size_t header_nonce_prefix_offset = 8;  // data nonce prefix
inline constexpr std::size_t header_reserved_offset = 27;     // 5 zero bytes

// Trailer, the last 48 bytes; integers little-endian.
inline constexpr std::size_t trailer_size = 48;
inline constexpr std::size_t trailer_manifest_offset_offset = 0;  // u64
inline constexpr std::size_t trailer_manifest_len_offset = 8;     // u64
inline constexpr std::size_t trailer_nonce_prefix_offset = 16;    // manifest nonce prefix
inline constexpr std::size_t trailer_reserved_offset = 35;        // 5 zero bytes
inline constexpr std::size_t trailer_chunk_count_offset = 40;     // u32, data chunks
inline constexpr std::size_t trailer_magic_offset = 44;

inline constexpr std::size_t min_file_size = header_size + trailer_size;

// Both streams are cut into plaintext chunks of 1 MiB; the last holds 1 to 1 MiB.
inline constexpr std::size_t chunk_size = 1 << 20;
inline constexpr std::size_t sealed_chunk_size = chunk_size + tag_size;
// Room reserved up front for compressed bytes not yet sealed.
inline constexpr std::size_t chunk_buffer_reserve = 1310720;

// Associated data of the manifest chunks: HD, manifest offset, manifest length, nonce prefix, data chunk count.
inline constexpr std::size_t manifest_aad_size = digest_size + 8 + 8 + nonce_prefix_size + 4;
static_assert(manifest_aad_size == 71);

inline constexpr std::size_t max_manifest_json = 64u << 20;
inline constexpr std::size_t min_manifest_block = tag_size + 1;
inline constexpr std::size_t max_manifest_block = 64u << 20;

// Reading: up to four sealed data chunks per ranged read; decompressed data in pieces of 256 KiB.
inline constexpr std::size_t data_window_size = 4 * sealed_chunk_size;
inline constexpr std::size_t data_read_buffer_size = 262144;

inline constexpr int zstd_level = 3;

inline void put_u32_le(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64_le(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32_le(const std::uint8_t* in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}
inline std::uint64_t get_u64_le(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

// The 71-byte associated data of every manifest chunk.
inline std::array<std::uint8_t, manifest_aad_size> chunk_aad(std::span<const std::uint8_t, digest_size> header_digest,
                                                             std::uint64_t manifest_offset, std::uint64_t manifest_len,
                                                             std::span<const std::uint8_t, nonce_prefix_size> prefix,
                                                             std::uint32_t data_chunks) {
    std::array<std::uint8_t, manifest_aad_size> aad{};
    std::uint8_t* p = aad.data();
    for (std::size_t i = 0; i < digest_size; ++i) *p++ = header_digest[i];
    put_u64_le(p, manifest_offset);
    p += 8;
    put_u64_le(p, manifest_len);
    p += 8;
    for (std::size_t i = 0; i < nonce_prefix_size; ++i) *p++ = prefix[i];
    put_u32_le(p, data_chunks);
    return aad;
}

}  // namespace zembra::archive_format
