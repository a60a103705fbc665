#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zembra/base/secret.hpp"

namespace zembra {

// The 32 symbols of a backup code; a symbol's value is its position.
inline constexpr std::string_view code_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t code_length = 16;

// A canonical backup code: exactly 16 alphabet symbols, upper case, no separators. Made only by parse_code and
// generate_code; never copied; its buffer is zeroed when released.
class BackupCode {
public:
    BackupCode(BackupCode&&) noexcept = default;
    BackupCode& operator=(BackupCode&&) noexcept = default;

    // The 16 canonical characters (the password of the key derivation); valid while the code lives.
    std::string_view canonical() const { return chars_.view(); }

private:
    BackupCode() = default;
    SecretBytes<code_length> chars_;

    friend struct BackupCodeAccess;
};

struct CodeError {
    enum class Kind { WrongLength, InvalidCharacter };
    Kind kind = Kind::InvalidCharacter;
    std::size_t count = 0;  // WrongLength: the number of significant characters found

    std::string display() const;
};

// Reads a typed code: white space and '-' are skipped, ASCII letters folded to upper case, I and L read as 1,
// O as 0. An invalid character wins over a wrong length.
std::expected<BackupCode, CodeError> parse_code(std::string_view text);

// A new code from 10 bytes of the operating system's random source. Throws std::runtime_error
// ("operating system random number generator failed") when the source fails; nothing weaker is used.
BackupCode generate_code();

// The code whose symbols are the 80 bits of the bytes, big-endian, five bits per symbol, top bits first.
BackupCode code_from_random_bytes(std::span<const std::uint8_t, 10> bytes);

// The display form: four groups of four symbols joined by '-'. The result is not secret storage.
std::string format_code(const BackupCode& code);

}  // namespace zembra
