/*
 * Wraps ICU character properties and root-locale lower-casing for the text helpers. to_lower
 * bypasses ICU when every byte is ASCII.
 */
#include "text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace zembra::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic_or_numeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // U_GC_N_MASK covers every Numeric general category, so digits of any script and other number
    // characters count.
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

std::string to_lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);  // plain ASCII, the common case, needs no conversion
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }
    std::string lowered;
    // The size is narrowed to ICU's 32-bit length type before conversion.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

}  // namespace zembra::unicode
