/*
 * A strict UTF-8 decoder, an encoder, and a validity check built on the decoder.
 */
#include "text/utf8.hpp"

namespace zembra::utf8 {

char32_t next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // pos must be below text.size(), because the lead byte is read without a check. Each failure
    // advances exactly one byte, so an overlong pair C0 80 yields invalid twice.
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return invalid;
    }
    if (pos + len > text.size()) {
        ++pos;
        return invalid;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return invalid;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 builds 0, which is below 0x80, and is refused. Surrogates
    // and values above 0x10FFFF are refused as well.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return invalid;
    }
    pos += len;
    return c;
}

// Performs no check, so c must be a Unicode scalar value. This is why text.cpp turns invalid into
// U+FFFD before appending.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Stops at the first undecodable byte; an empty text is valid.
bool valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (next(text, pos) == invalid) return false;
    }
    return true;
}

}  // namespace zembra::utf8
