#pragma once

// What the archive reader must say about a stored archive that was altered: one bit flipped in one byte, or the
// file cut short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zembra::test {

// The flipped byte: bit (pos % 8) of byte pos, so that every bit position is met along the file.
inline std::uint8_t flip_bit(std::size_t pos, std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte ^ (1u << (pos % 8)));
}

// The refusal of an archive of size bytes whose byte at pos was flipped. The trailer's offset and length are
// checked against the file length; every other field is bound by a tag.
inline std::string flipped_refusal(std::size_t pos, std::size_t size) {
    const std::string bad_format = "not a zembra backup or unsupported format: ";
    if (pos < 4) return bad_format + "bad header magic";
    if (pos == 4) return bad_format + "unsupported version";
    if (pos < 8 || (pos >= 27 && pos < 32)) return bad_format + "nonzero flags or reserved bytes in header";
    const std::string auth = "authentication failed (wrong key, tampered or reordered data)";
    if (pos < size - 48) return auth;  // header nonce prefix, data and manifest blocks
    const std::size_t t = pos - (size - 48);
    if (t < 16) return "backup is truncated or inconsistent: inconsistent trailer";
    if (t >= 35 && t < 40) return bad_format + "nonzero reserved bytes in trailer";
    if (t >= 44) return bad_format + "bad trailer magic";
    return auth;  // manifest nonce prefix, data chunk count
}

// The refusal of an archive cut to len bytes: too short, or a trailer that is not one.
inline std::string cut_refusal(std::size_t len) {
    return len < 80 ? "backup is truncated or inconsistent: file too short"
                    : "not a zembra backup or unsupported format: bad trailer magic";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEMBRA_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZEMBRA_TEST_UNDER_TSAN 1
#endif

// The cases a tamper matrix stages: all of them, or under ThreadSanitizer every 16th. Each case takes the same
// threads through the same steps, and the sanitizer makes each one many times slower; the other builds run them all.
template <class Case>
std::vector<Case> matrix_cases(std::vector<Case> all) {
#ifdef ZEMBRA_TEST_UNDER_TSAN
    std::vector<Case> some;
    for (std::size_t i = 0; i < all.size(); i += 16) some.push_back(all[i]);
    return some;
#else
    return all;
#endif
}

}  // namespace zembra::test
