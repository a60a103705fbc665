/*
 * Implements HKDF-SHA256 on libsodium's HMAC-SHA256. Each Hmac object wraps one state and wipes it
 * when it goes out of scope. extract runs one HMAC keyed by the salt over the input keying
 * material. expand chains 32-byte blocks, each the HMAC under the PRK of the previous block, then
 * info, then a one-byte counter starting at 1, and copies them into out.
 */
#include "keys/hkdf.hpp"

#include <sodium.h>

#include <algorithm>

namespace zembra::hkdf {
namespace {

// An HMAC-SHA256 state that is zeroed when it goes out of scope (it holds key-derived pads).
class Hmac {
public:
    explicit Hmac(std::span<const std::uint8_t> key) {
        // libsodium declares the key pointer non-null even for an empty key.
        static constexpr std::uint8_t no_key = 0;
        // The length passed is still 0, so no byte of no_key is used as key.
        crypto_auth_hmacsha256_init(&state_, key.empty() ? &no_key : key.data(), key.size());
    }
    ~Hmac() { sodium_memzero(&state_, sizeof state_); }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    void update(std::span<const std::uint8_t> data) {
        if (!data.empty()) crypto_auth_hmacsha256_update(&state_, data.data(), data.size());
    }
    void final(std::uint8_t* out) { crypto_auth_hmacsha256_final(&state_, out); }

private:
    crypto_auth_hmacsha256_state state_{};
};

}  // namespace

Prk extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    Prk prk;
    Hmac mac(salt);
    mac.update(ikm);
    mac.final(prk.data());
    return prk;
}

bool expand(const Prk& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    constexpr std::size_t block = 32;
    // The counter is one byte, so at most 255 blocks of 32, that is 8160 bytes; asking for 8161
    // returns false with out untouched.
    if (out.size() > 255 * block) return false;
    SecretBytes<block> t;
    std::size_t t_len = 0;
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        Hmac mac(prk.span());
        // The first block has no previous block, so t_len starts at 0.
        mac.update({t.data(), t_len});
        mac.update(info);
        mac.update({&counter, 1});
        mac.final(t.data());
        t_len = block;
        // The last block is cut short. Example: 40 bytes take 32 from block 1 and 8 from block 2.
        const std::size_t n = std::min(block, out.size() - done);
        std::copy_n(t.data(), n, out.data() + done);
        done += n;
    }
    return true;
}

}  // namespace zembra::hkdf
