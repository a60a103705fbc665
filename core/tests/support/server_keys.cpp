/*
 * Makes cheap, repeatable test keys from a seed, and the lowercase hex SHA-256 verifier a server
 * keeps for them.
 */
#include "support/server_keys.hpp"

#include <sodium.h>

namespace zembra::test {

DerivedKeys server_test_keys(std::uint8_t seed) {
    DerivedKeys keys;
    static constexpr char digits[] = "0123456789abcdef";
    // Byte i is hex digit (7i + seed) mod 16: with seed 1, bytes 0 and 1 are '1' and '8'.
    for (std::size_t i = 0; i < 32; ++i) keys.id.data()[i] = static_cast<std::uint8_t>(digits[(i * 7 + seed) % 16]);
    for (std::size_t i = 0; i < 32; ++i) keys.write_token.data()[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return keys;
}

std::string verifier_of(const DerivedKeys& keys) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, keys.write_token.data(), keys.write_token.size());
    return hex_lower(digest);
}

}  // namespace zembra::test
