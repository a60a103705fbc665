/*
 * Seals and opens the chunks of one stream with libsodium's XChaCha20-Poly1305, taking each
 * chunk's nonce from next_nonce. next_nonce advances the shared counter for a non-final chunk or
 * marks the stream ended for the final one. Sealing and opening must therefore make the same
 * sequence of calls with the same last flags, or the nonces will not line up and opening fails.
 * random_nonce_prefix gives a new stream its random nonce prefix.
 */
#include "archive/chunk_cipher.hpp"

#include <sodium.h>

#include <algorithm>

namespace zembra {

namespace fmt_ = archive_format;

ChunkCipher::ChunkCipher(std::span<const std::uint8_t, fmt_::key_size> key,
                         std::span<const std::uint8_t, fmt_::nonce_prefix_size> prefix, std::uint32_t counter)
    : counter_(counter) {
    std::copy(key.begin(), key.end(), key_.data());
    std::copy(prefix.begin(), prefix.end(), prefix_.begin());
}

bool ChunkCipher::next_nonce(bool last, std::array<std::uint8_t, fmt_::nonce_size>& nonce) {
    if (ended_) return false;
    // A non-final chunk at max_counter is refused because advancing would wrap the 32-bit counter
    // and reuse a nonce; a final chunk may still take that value because it does not advance.
    if (!last && counter_ == fmt_::max_counter) return false;
    std::copy(prefix_.begin(), prefix_.end(), nonce.begin());
    // Big-endian: i = 0 takes bits 24-31, so counter 0x01020304 is written as bytes 01 02 03 04.
    for (std::size_t i = 0; i < 4; ++i)
        nonce[fmt_::nonce_counter_offset + i] = static_cast<std::uint8_t>(counter_ >> (24 - 8 * i));
    nonce[fmt_::nonce_flag_offset] = last ? fmt_::flag_last : fmt_::flag_not_last;
    // Only non-final chunks move the counter; the final chunk sets ended_ so that every later call
    // fails at the ended_ check.
    if (last) {
        ended_ = true;
    } else {
        ++counter_;
    }
    return true;
}

bool ChunkCipher::seal_chunk(bool last, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                             std::uint8_t* out) {
    std::array<std::uint8_t, fmt_::nonce_size> nonce{};
    // A refused nonce returns before any state changes, so out is left unwritten and the stream
    // can still take a final chunk.
    if (!next_nonce(last, nonce)) return false;
    unsigned long long out_len = 0;
    return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &out_len, plaintext.data(), plaintext.size(), aad.data(),
                                                      aad.size(), nullptr, nonce.data(), key_.data()) == 0;
}

bool ChunkCipher::open_chunk(bool last, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                             std::uint8_t* out) {
    // Input shorter than the tag is rejected before next_nonce, so it does not use up a position;
    // a chunk that fails authentication below has already used its position.
    if (sealed.size() < fmt_::tag_size) return false;
    std::array<std::uint8_t, fmt_::nonce_size> nonce{};
    if (!next_nonce(last, nonce)) return false;
    unsigned long long out_len = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &out_len, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                      aad.size(), nonce.data(), key_.data()) == 0;
}

std::array<std::uint8_t, fmt_::nonce_prefix_size> random_nonce_prefix() {
    std::array<std::uint8_t, fmt_::nonce_prefix_size> prefix{};
    // Uses libsodium's random generator, which needs no seed from the caller.
    randombytes_buf(prefix.data(), prefix.size());
    return prefix;
}

}  // namespace zembra
