#pragma once

// UTF-8 decoding and encoding shared by the text helpers, the code parser and the JSON reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace zembra::utf8 {

// What next() yields for a byte that starts no valid UTF-8 sequence (never a real code point).
inline constexpr char32_t invalid = 0xFFFFFFFF;

// Decodes the character that starts at text[pos] and moves pos past it. A byte that starts no valid
// sequence (overlong forms, surrogates and values above U+10FFFF included) yields `invalid` and moves one byte.
char32_t next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

// Whether the text is valid UTF-8 throughout.
bool valid(std::string_view text);

}  // namespace zembra::utf8
