/*
 * Table-driven tests for the restore path rules, where each row pairs a text with the verdict
 * expected from one checker: std::nullopt when the text passes, otherwise the reason for the first
 * rule it breaks. One checker judges a relative path's structure, one judges names Windows cannot
 * store, and one judges names Linux cannot store. These are separate checks, so a text one checker
 * refuses may pass another, as "a\\..\\b" and "aux" show. quoted_form renders a path for messages,
 * with escapes.
 */
#include "zembra/restore/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zembra {
namespace {

// One table row; expected is built from std::nullopt for a passing text or from the reason text,
// and it is compared with ==.
struct RuleCase {
    std::string text;
    PathVerdict expected;
};

TEST(PathRules, RelativePathGivesTheFirstReasonThatApplies) {
    // The NUL rows pass an explicit length to std::string, since a plain literal would end the
    // string at the NUL. Each row is checked on its own, so row order carries no meaning.
    const std::vector<RuleCase> cases{
        {"a", std::nullopt},
        {"a/b/c.txt", std::nullopt},
        {"a\\..\\b", std::nullopt},  // backslashes and drive letters are another rule's concern
        {"C:/x", std::nullopt},
        {"..a/b.", std::nullopt},
        {"", "empty path"},
        {std::string("a\0b", 3), "NUL in path"},
        {std::string("/\0", 2), "NUL in path"},
        {"/etc/passwd", "absolute path"},
        {"/", "absolute path"},
        {"a//b", "empty path component"},
        {"a/", "empty path component"},
        {"./a", "'.' component"},
        {"a/./b", "'.' component"},
        {"..", "'..' component"},
        {"a/../../b", "'..' component"},
        {"a/./../", "'.' component"},  // components are judged left to right
    };
    for (const auto& c : cases) {
        // Puts the row's text on any failure message, so the failing row can be found in the
        // table.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_relative_path(c.text), c.expected);
    }
}

TEST(PathRules, WindowsNameGivesTheFirstReasonThatApplies) {
    constexpr std::string_view control = "control character in name";
    constexpr std::string_view backslash = "backslash in name";
    constexpr std::string_view drive = "drive letter in name";
    constexpr std::string_view character = "character not allowed on Windows in name";
    constexpr std::string_view trailing = "name ends with '.' or space (not allowed on Windows)";
    constexpr std::string_view reserved = "reserved Windows device name";
    // Control covers DEL and the U+0080 to U+009F range but not U+00A0. A device name matches on
    // the part before the first dot, in any case and with trailing spaces ("aux .log", "Nul.txt",
    // "com1.tar.gz"). COM0, CONIN$ and a superscript ² digit count as reserved. COM10, COM1X,
    // ".con", "console" and a superscript ⁴ do not. Empty text and empty components pass this
    // check.
    const std::vector<RuleCase> cases{
        {"configs/vscode", std::nullopt},
        {"", std::nullopt},
        {"a//b", std::nullopt},
        {"Ünïcødé ✓/日本", std::nullopt},
        {"a\u00a0b", std::nullopt},
        {"a\tb", control},
        {"a\x7f", control},
        {"a\u0085b", control},
        {"a\u009fb", control},
        {"\\\x01", control},  // controls are looked for before backslashes
        {"a\\b", backslash},
        {"C:", drive},
        {"z:rel", drive},
        {"1:x", character},
        {"a/C:", character},  // only the text's start is a drive letter
        {"what?", character},
        {"a\"b", character},
        {"a*", character},
        {"<x>", character},
        {"a|b", character},
        {"aux?", character},  // per component, characters come before device names
        {"ok/name.", trailing},
        {"name /x", trailing},
        {".", trailing},
        {"con", reserved},
        {"Nul.txt", reserved},
        {"aux .log", reserved},
        {"dir/com1.tar.gz", reserved},
        {"LPT\u00b2", reserved},
        {"COM0", reserved},
        {"conin$", reserved},
        {"CONOUT$.x", reserved},
        {"COM1X", std::nullopt},
        {"COM10", std::nullopt},
        {".con", std::nullopt},
        {"console", std::nullopt},
        {"LPT\u2074", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_windows_name(c.text), c.expected);
    }
}

TEST(PathRules, LinuxNameRefusesOnlyWhatLinuxCannotStore) {
    // Only NUL, empty names, "." or ".." and names over 255 bytes are refused. Colons,
    // backslashes, trailing dots and Windows device names pass. The 255-byte limit applies per
    // component: 255 'x' pass, but 256 after "a/" fail.
    const std::vector<RuleCase> cases{
        {"notes: 2024/aux.txt", std::nullopt},
        {"trailing. /CON/a\\b", std::nullopt},
        {std::string(255, 'x'), std::nullopt},
        {"a/" + std::string(256, 'x'), "name longer than 255 bytes (not allowed on Linux)"},
        {std::string("a\0b", 3), "NUL in name"},
        {"", "empty name"},
        {"a//b", "empty name"},
        {"a/..", "'.' or '..' as a name"},
        {".", "'.' or '..' as a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_linux_name(c.text), c.expected);
    }
}

TEST(PathRules, QuotedFormEscapesQuotesBackslashesAndNonPrintables) {
    EXPECT_EQ(quoted_form("plain/path"), "\"plain/path\"");
    EXPECT_EQ(quoted_form("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted_form(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
    EXPECT_EQ(quoted_form("\x1b\x7f\u0085\u200b"), "\"\\u{1b}\\u{7f}\\u{85}\\u{200b}\"");
    EXPECT_EQ(quoted_form("é日本'"), "\"é日本'\"");
}

}  // namespace
}  // namespace zembra
