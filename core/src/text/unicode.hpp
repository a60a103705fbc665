#pragma once

// Unicode character properties and case mapping, from ICU.

#include <string>
#include <string_view>

namespace zembra::unicode {

// The White_Space property (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, ...).
bool is_white_space(char32_t c);
// The Alphabetic property, or general category N (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t c);
// The full lower-case form of a text (every character mapped, final sigma included); invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace zembra::unicode
