/*
 * Provides the hashing, encoding, randomness and comparison helpers that the store uses for bearer
 * tokens and identifiers, all built on OpenSSL. to_hex turns digests and random bytes into
 * lowercase hex. base64url_decode reads tokens strictly, so each byte string has only one accepted
 * text.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zembra::test_server {

namespace {

// Each byte becomes two digits, high nibble first, so 0x3c gives "3c" and the output is always 2n
// characters long.
std::string to_hex(const unsigned char* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Maps one character of the URL-safe alphabet to its 6-bit value, or to -1 for anything else,
// including '=' padding.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_MAX_MD_SIZE fits any digest, and len reports the 32 bytes that SHA-256 writes, so the
    // result is 64 hex digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return to_hex(digest, len);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // A length of 4k+1 leaves 6 bits, which is too few for a byte; lengths of 4k+2 and 4k+3 end
    // with 4 or 2 spare bits.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned int acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = base64url_value(c);
        if (v < 0) return std::nullopt;
        // Bits accumulate 6 at a time, and a byte is emitted as soon as 8 are present; high bits
        // that shift past the top of acc are no longer needed.
        acc = (acc << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string random_hex(std::size_t n) {
    std::string raw(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), n);
}

// Sizes are compared first and openly, so only the contents are compared in constant time.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zembra::test_server
