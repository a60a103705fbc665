/*
 * Turns backup codes between their three forms: typed text, 10 random bytes and display text.
 * parse_code and code_from_random_bytes fill a BackupCode's secret buffer in place through
 * BackupCodeAccess. Ten bytes give 80 bits, which is exactly 16 five-bit symbols. format_code
 * splits the 16 symbols into four dash-joined groups.
 */
#include "zembra/code/code.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "zembra/platform/random.hpp"

namespace zembra {

// Gives the functions below an empty BackupCode and write access to its chars_ buffer, so that
// symbols go straight into secret storage.
struct BackupCodeAccess {
    static BackupCode make() { return BackupCode(); }
    static SecretBytes<code_length>& chars(BackupCode& code) { return code.chars_; }
};

std::string CodeError::display() const {
    switch (kind) {
        // count is the number of characters that were neither hyphens nor white space.
        case Kind::WrongLength: return fmt::format("the code must have 16 characters (got {})", count);
        case Kind::InvalidCharacter: return "the code contains a character that is not allowed";
    }
    // Reached only if kind holds a value outside the two listed cases.
    return {};
}

namespace {

// The symbol a typed ASCII character stands for, or 0 when it stands for none.
char canonical_symbol(char32_t c) {
    // Lowercase is folded first, so "o", "i" and "l" map as their capitals do. For example, 'o'
    // becomes 'O' and then '0'.
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c == 'I' || c == 'L') return '1';
    if (c == 'O') return '0';
    // The c < 0x80 test keeps non-ASCII code points from being truncated by the cast to char and
    // then matching by accident.
    if (c < 0x80 && code_alphabet.find(static_cast<char>(c)) != std::string_view::npos) return static_cast<char>(c);
    return 0;
}

}  // namespace

std::expected<BackupCode, CodeError> parse_code(std::string_view text) {
    // The code is built in place, so that a failed parse zeroes its partial buffer when it goes out of scope.
    BackupCode code = BackupCodeAccess::make();
    auto& chars = BackupCodeAccess::chars(code);
    std::size_t stored = 0;
    std::size_t count = 0;
    bool invalid = false;
    // Hyphens and white space are skipped wherever they appear, so grouped and ungrouped input
    // parse alike. Every other character counts toward the length, valid or not.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = utf8::next(text, pos);
        if (c == U'-' || (c != utf8::invalid && unicode::is_white_space(c))) continue;
        ++count;
        const char symbol = c == utf8::invalid ? 0 : canonical_symbol(c);
        if (symbol == 0) {
            invalid = true;
        } else if (stored < code_length) {
            chars.data()[stored++] = static_cast<std::uint8_t>(symbol);
        }
    }
    // An invalid character is reported ahead of a wrong length, and its count is 0.
    if (invalid) return std::unexpected(CodeError{CodeError::Kind::InvalidCharacter, 0});
    if (count != code_length) return std::unexpected(CodeError{CodeError::Kind::WrongLength, count});
    return code;
}

BackupCode code_from_random_bytes(std::span<const std::uint8_t, 10> bytes) {
    BackupCode code = BackupCodeAccess::make();
    auto& chars = BackupCodeAccess::chars(code);
    // Five bits at a time from a small accumulator, so that no full copy of the 80-bit number exists.
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t out = 0;
    for (const std::uint8_t b : bytes) {
        // acc holds at most 4 leftover bits plus 8 new ones. For the first byte, bits becomes 8,
        // one symbol is taken from bits 7..3, and 3 bits remain. After all 10 bytes, out is 16 and
        // no bits are left.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            chars.data()[out++] = static_cast<std::uint8_t>(code_alphabet[(acc >> bits) & 0x1F]);
        }
        // Keeps only the bits not yet used, so acc never goes past 12 bits.
        acc &= (1u << bits) - 1;
    }
    secure_zero(&acc, sizeof acc);
    return code;
}

BackupCode generate_code() {
    SecretBytes<10> random;
    // A failed fill throws rather than building a code from the zeroed buffer.
    if (!platform::os_random_fill(random.span())) {
        throw std::runtime_error("operating system random number generator failed");
    }
    return code_from_random_bytes(random.span());
}

std::string format_code(const BackupCode& code) {
    // The 16 symbols become four groups of four joined by '-', 19 characters in all, which is the
    // reserve size.
    const std::string_view c = code.canonical();
    std::string out;
    out.reserve(19);
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        out += c[i];
    }
    return out;
}

}  // namespace zembra
