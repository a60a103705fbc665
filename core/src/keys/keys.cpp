#include "zembra/keys/keys.hpp"

#include <argon2.h>
#include <sodium.h>

#include <string_view>

#include "keys/hkdf.hpp"
#include "text/hex.hpp"
#include "zembra/platform/large_memory.hpp"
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

// Argon2's 64 MiB, on huge pages where the system has them: the derivation then takes well under half the time it
// takes on ordinary pages, which fault in one by one and miss the address cache at every random block it reads.
// Argon2 wipes the area before handing it back.
int allocate_argon2_memory(std::uint8_t** memory, std::size_t bytes) {
    *memory = platform::allocate_large_area(bytes);
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void free_argon2_memory(std::uint8_t* memory, std::size_t /*bytes*/) { platform::free_large_area(memory); }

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
    argon2_context argon2{};
    argon2.out = k.data();
    argon2.outlen = static_cast<std::uint32_t>(k.size());
    // Only read: no flag asks argon2 to clear the password.
    argon2.pwd = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(password.data()));
    argon2.pwdlen = static_cast<std::uint32_t>(password.size());
    argon2.salt = salt;
    argon2.saltlen = sizeof salt;
    argon2.t_cost = argon2_passes;
    argon2.m_cost = argon2_memory_kib;
    argon2.lanes = argon2_lanes;
    argon2.threads = argon2_lanes;
    argon2.version = ARGON2_VERSION_13;
    argon2.allocate_cbk = allocate_argon2_memory;
    argon2.free_cbk = free_argon2_memory;
    argon2.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2id_ctx(&argon2) != ARGON2_OK) return std::unexpected(KdfError{KdfError::Kind::Derivation});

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
