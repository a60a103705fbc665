#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "archive/archive_format.hpp"
#include "zembra/base/secret.hpp"

namespace zembra {

// One stream's sealing or opening state: XChaCha20-Poly1305 with the nonce made of the stream's prefix, a 32-bit
// big-endian chunk counter and a last-chunk flag, so chunks cannot be moved, dropped, repeated or cut off unseen.
// Holds its own copy of the key. Not copyable.
class ChunkCipher {
public:
    ChunkCipher(std::span<const std::uint8_t, archive_format::key_size> key,
                std::span<const std::uint8_t, archive_format::nonce_prefix_size> prefix, std::uint32_t counter = 0);
    ChunkCipher(const ChunkCipher&) = delete;
    ChunkCipher& operator=(const ChunkCipher&) = delete;

    // Seals plaintext into out (plaintext.size() + tag_size bytes). A non-final chunk fails once the counter is
    // exhausted; the final chunk ends the stream, after which nothing more can be sealed.
    bool seal_chunk(bool last, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                    std::uint8_t* out);

    // Opens a sealed chunk into out (sealed.size() - tag_size bytes); false when it does not authenticate under
    // this position and flag. Counter and end follow the same rules as sealing.
    bool open_chunk(bool last, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                    std::uint8_t* out);

private:
    // The nonce of the next chunk, or false when the stream allows no such chunk.
    bool next_nonce(bool last, std::array<std::uint8_t, archive_format::nonce_size>& nonce);

    SecretBytes<archive_format::key_size> key_;
    std::array<std::uint8_t, archive_format::nonce_prefix_size> prefix_;
    std::uint32_t counter_;
    bool ended_ = false;
};

// 19 fresh random bytes for a stream's nonce prefix.
std::array<std::uint8_t, archive_format::nonce_prefix_size> random_nonce_prefix();

}  // namespace zembra
