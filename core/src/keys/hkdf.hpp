#pragma once

// HKDF with SHA-256 (RFC 5869) on libsodium's HMAC-SHA256.

#include <cstdint>
#include <span>

#include "zembra/base/secret.hpp"

namespace zembra::hkdf {

using Prk = SecretBytes<32>;

// HKDF-Extract: PRK = HMAC-SHA256(salt, ikm); an empty salt stands for 32 zero bytes, as HMAC pads keys anyway.
Prk extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// HKDF-Expand into out; false when out is longer than 255 blocks of 32 bytes.
bool expand(const Prk& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace zembra::hkdf
