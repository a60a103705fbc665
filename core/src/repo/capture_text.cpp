/*
 * Text helpers for reading git output. They cover line splitting that accepts CRLF, an error built
 * from a failed git run's stderr, parsing of tab-separated ref listings and line counting. They
 * also provide base64 encoding through libsodium and a decoder written here that tolerates
 * whitespace.
 */
#include <sodium.h>

#include <fmt/format.h>

#include "zembra/repo/capture_git.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Lines split at "\n" with a "\r" before it dropped; a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        // Only a '\r' directly before a '\n' is dropped; a last line without a newline keeps its
        // trailing '\r'.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

CaptureError capture_exit_error(std::optional<int> code, std::optional<int> signal, std::string_view err) {
    std::string text = lossy_utf8(err);
    // This text anywhere in stderr takes precedence over the exit code and gives its own error
    // kind.
    if (text.find("dubious ownership") != std::string::npos) return {CaptureError::Kind::DubiousOwnership, {}};
    std::string last;
    for (auto line : split_lines(text)) {
        auto trimmed = trim_whitespace(line);
        // Only the last non-blank line of stderr is kept, which is usually git's "fatal:" or
        // "error:" line, shortened to 200 by take_chars.
        if (!trimmed.empty()) last = take_chars(trimmed, 200);
    }
    // A process ended by a signal has no exit code; the signal is named instead.
    const std::string how = code ? exit_code_text(*code) : fmt::format("signal {}", signal.value_or(0));
    return CaptureError::git("git exited with " + how + (last.empty() ? "" : ": ") + last);
}

std::vector<BranchRef> parse_refs_under(std::string_view text, std::string_view prefix) {
    std::vector<BranchRef> refs;
    auto lines = split_lines(text);
    // Only the first 10000 lines are read; any refs past them are ignored.
    if (lines.size() > 10000) lines.resize(10000);
    for (auto line : lines) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto ref = line.substr(0, tab);
        // The ref must go on past the prefix with a '/', so with prefix "refs/heads" the line
        // "refs/heads/main\tabc" yields "main" with "abc", while "refs/headsx/a" is skipped.
        if (ref.size() <= prefix.size() || !ref.starts_with(prefix) || ref[prefix.size()] != '/') continue;
        refs.push_back(
            {std::string(ref.substr(prefix.size() + 1)), std::string(trim_whitespace(line.substr(tab + 1)))});
    }
    return refs;
}

std::size_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    // A final line without '\n' counts: "a\nb" gives 2, "a\n" gives 1.
    return text.back() == '\n' ? n : n + 1;
}

std::vector<std::string_view> nonblank_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : split_on_char(text, '\n')) {
        auto trimmed = trim_whitespace(line);
        if (!trimmed.empty()) out.push_back(trimmed);
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(len, '\0');
    sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium includes a terminating NUL, which is cut from the returned
    // string.
    out.resize(len - 1);  // the terminating NUL
    return out;
}

// Decodes the standard alphabet, skips spaces, tabs and line breaks, and returns nullopt on any
// other byte. Padding is optional and leftover bits under 8 are discarded: two characters give 12
// bits, which is one byte with 4 bits dropped.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int pending = 0;
    bool padded = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            continue;
        } else if (c == '=') {
            padded = true;
            continue;
        } else {
            return std::nullopt;
        }
        // After the first '=', only more '=' signs or whitespace may follow; any alphabet
        // character fails.
        if (padded) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        // At most 14 low bits are ever read, so the older bits that shift out of the 32-bit word
        // do not change the output.
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    return out;
}

}  // namespace zembra
