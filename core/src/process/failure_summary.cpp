/*
 * Builds a short, one-line message about a failed git run, and prints paths without the Windows
 * verbatim prefix.
 */
#include <fmt/format.h>

#include "text/utf8.hpp"
#include "zembra/process/process.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::size_t summary_lines = 3;
constexpr std::size_t summary_chars = 300;

}  // namespace

std::string git_failure_summary(bool cancelled, bool timed_out, std::optional<int> exit_code,
                                std::string_view error_output) {
    if (cancelled) return "cancelled";
    if (timed_out) return "timed out";
    std::string text = lossy_utf8(error_output);
    std::vector<std::string_view> lines = lines_without_hints(text);
    std::size_t first = lines.size() > summary_lines ? lines.size() - summary_lines : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += " / ";
        joined += lines[i];
    }
    // The limit counts the characters of the copy, escapes included, so the result holds at most 305.
    std::string summary;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < joined.size() && chars < summary_chars;) {
        std::string piece = escape_printable_restore_char(utf8::next(joined, pos));
        chars += piece.size() > 1 && piece.starts_with("\\u{") ? piece.size() : 1;
        summary += piece;
    }
    // When there is no error text, the message names the exit code, or a signal when there is
    // none.
    if (!summary.empty()) return summary;
    if (exit_code) return fmt::format("git exited with {}", *exit_code);
    return "git was stopped by a signal";
}

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
    std::string text = lossy_path_text(path);
    if (text.starts_with("\\\\?\\") && !text.substr(4).starts_with("UNC\\")) text.erase(0, 4);
    return text;
}

}  // namespace zembra
