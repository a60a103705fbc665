#pragma once

#include <cstdint>
#include <span>

namespace zembra {

// Writes two lowercase hex digits per byte (2 * bytes.size() characters) to out; shared by the text helpers and
// the key derivation, which writes the id straight into zeroing storage.
inline void write_hex_lower(std::span<const std::uint8_t> bytes, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0F];
    }
}

}  // namespace zembra
