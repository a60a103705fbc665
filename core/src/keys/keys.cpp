#include "zembra/keys/keys.hpp"

#include <argon2.h>
#include <sodium.h>

#include <string_view>

#include "keys/hkdf.hpp"
#include "text/hex.hpp"
#include "zembra/text/text.hpp"

namespace zembra {
namespace {

// The derivation labels and costs are part of the backup format: changing any of them derives other ids and keys,
// so backups made by other builds could no longer be found or opened.
constexpr std::string_view salt_label = "zembra.backup.salt1";
constexpr std::string_view id_label = "zb-id1";
constexpr std::string_view data_key_label = "zb-data-key1";
constexpr std::string_view manifest_key_label = "zb-manifest-key1";
constexpr std::string_view write_token_label = "zb-write-token1";
static_assert(salt_label.size() == 19 && id_label.size() == 6 && data_key_label.size() == 12 &&
              manifest_key_label.size() == 16 && write_token_label.size() == 15);

constexpr std::uint32_t argon2_memory_kib = 65536;
constexpr std::uint32_t argon2_passes = 3;
constexpr std::uint32_t argon2_lanes = 1;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string KdfError::display() const {
    switch (kind) {
        case Kind::Derivation: return "key derivation failed";
        case Kind::Expansion: return "key expansion failed";
    }
    return {};
}

std::expected<DerivedKeys, KdfError> derive_keys(const BackupCode& code) {
    std::uint8_t salt[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(salt, bytes_of(salt_label).data(), salt_label.size());

    SecretBytes<32> k;
    const std::string_view password = code.canonical();
    const int rc = argon2id_hash_raw(argon2_passes, argon2_memory_kib, argon2_lanes, password.data(), password.size(),
                                     salt, sizeof salt, k.data(), k.size());
    if (rc != ARGON2_OK) return std::unexpected(KdfError{KdfError::Kind::Derivation});

    const hkdf::Prk prk = hkdf::extract({}, k.span());
    DerivedKeys keys;
    SecretBytes<16> raw_id;
    const bool ok = hkdf::expand(prk, bytes_of(id_label), raw_id.span()) &&
                    hkdf::expand(prk, bytes_of(data_key_label), keys.data_key.span()) &&
                    hkdf::expand(prk, bytes_of(manifest_key_label), keys.manifest_key.span()) &&
                    hkdf::expand(prk, bytes_of(write_token_label), keys.write_token.span());
    if (!ok) return std::unexpected(KdfError{KdfError::Kind::Expansion});

    write_hex_lower(raw_id.span(), reinterpret_cast<char*>(keys.id.data()));
    return keys;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) { return hex_string(bytes); }

}  // namespace zembra
