#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "zembra/base/secret.hpp"
#include "zembra/code/code.hpp"

namespace zembra {

// What a backup code yields. Never copied; every byte is zeroed when released.
struct DerivedKeys {
    SecretBytes<32> id;  // 32 lowercase hex characters: the backup's name on the server (read with id.view())
    SecretBytes<32> data_key;
    SecretBytes<32> manifest_key;
    SecretBytes<32> write_token;
};

struct KdfError {
    enum class Kind { Derivation, Expansion };
    Kind kind = Kind::Derivation;

    std::string display() const;
};

// Argon2id (64 MiB, 3 passes, 1 lane) over the canonical code, then HKDF-SHA256 into the four values.
// Deterministic; needs 64 MiB of working memory; touches no file, network or clock.
std::expected<DerivedKeys, KdfError> derive_keys(const BackupCode& code);

// Two lowercase hex digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace zembra
