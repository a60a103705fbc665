/*
 * Checks the text helpers on fixed inputs: truncation by characters, escaping of invisible
 * characters, splitting and trimming, strict decimal parsing, lower-cased path components, path
 * containment, ASCII-only comparisons and filenames that suggest secrets.
 */
#include "zembra/text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

namespace zembra {
namespace {

using Views = std::vector<std::string_view>;

TEST(Text, TakeCharsCountsCharactersNotBytes) {
    EXPECT_EQ(take_chars("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(take_chars("h\u00e9llo", 0), "");
    EXPECT_EQ(take_chars("h\u00e9llo", 99), "h\u00e9llo");
}

TEST(Text, DigitsAndHex) {
    EXPECT_EQ(keep_ascii_digits("v1.2-\u0663"), "12");
    const std::array<std::uint8_t, 3> bytes{0x00, 0x0A, 0xFF};
    EXPECT_EQ(hex_string(bytes), "000aff");
    EXPECT_EQ(hex_string({}), "");
}

TEST(Text, EscapePrintable) {
    struct Case {
        std::string_view text;
        std::string_view printable;
    };
    const Case cases[] = {
        {"a\tb\x1B"
         "c\u200B\u00e9\u4e2d\U0001F600",
         "a\\u{9}b\\u{1B}c\\u{200B}\u00e9\u4e2d\U0001F600"},
        {"\u3000|\u00A0|\uFEFF|\u00AD|\x7F", "\u3000|\\u{A0}|\\u{FEFF}|\\u{AD}|\\u{7F}"},
        {"\u202E\u2028\u2060\uE000\u0085", "\\u{202E}\\u{2028}\\u{2060}\\u{E000}\\u{85}"},
        {"\u00A1\u00FF\u0301\u0915\u2014\u20AC\u2122\uFF01\u0661",
         "\u00A1\u00FF\u0301\u0915\u2014\u20AC\u2122\uFF01\u0661"},
        {"bad\xFF", "bad\\u{FFFD}"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_printable(c.text), c.printable) << c.text;

    // The restore variant lets zero-width and bidirectional characters through but still escapes
    // NEL and tab.
    EXPECT_EQ(escape_printable_restore("\u200B\u202E\u0085\t\u00e9"), "\u200B\u202E\\u{85}\\u{9}\u00e9");
}

TEST(Text, SplittingAndTrimming) {
    // Empty pieces before, between and after separators are kept, so an empty input yields one
    // empty piece.
    EXPECT_EQ(split_on_char("a//b/", U'/'), (Views{"a", "", "b", ""}));
    EXPECT_EQ(split_on_char("", U'/'), (Views{""}));
    EXPECT_EQ(split_on_char("x\u00e9y", U'\u00e9'), (Views{"x", "y"}));
    // U+3000 and U+00A0 count as whitespace along with tab and line endings.
    EXPECT_EQ(trim_end_whitespace("a b \t\u3000\u00A0\r\n"), "a b");
    EXPECT_EQ(trim_end_whitespace(" \n"), "");
    EXPECT_EQ(trim_whitespace("\u3000 a b\t\r\n"), "a b");
    // Lines that start with 'hint:' after indentation are dropped, as are blank lines, and a
    // trailing \r is cut off; the prefix is matched case-sensitively, so 'Hint:' stays.
    EXPECT_EQ(lines_without_hints("fatal: x\r\nhint: y\n  \n  hint: z\nerror\n"), (Views{"fatal: x", "error"}));
    EXPECT_EQ(lines_without_hints("Hint: kept"), (Views{"Hint: kept"}));
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
    EXPECT_FALSE(is_valid_utf8("caf\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b\xc3\xa9"),
              "a\xef\xbf\xbd"
              "b\xc3\xa9");
}

TEST(Text, UnsignedDecimal) {
    EXPECT_EQ(parse_u64_decimal("0"), 0u);
    EXPECT_EQ(parse_u64_decimal("+2048"), 2048u);
    EXPECT_EQ(parse_u64_decimal("18446744073709551615"), 18446744073709551615u);
    // Only digits with at most one leading '+' parse; overflow by one past the maximum, a sign
    // alone, minus, exponents and spaces are refused.
    for (const char* bad : {"", "+", "18446744073709551616", "-1", "1e3", " 1", "1 ", "++1"}) {
        EXPECT_FALSE(parse_u64_decimal(bad)) << bad;
    }
}

TEST(Text, Dedup) {
    std::vector<std::string> list{"a", "a", "b", "a"};
    dedup_adjacent(list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(Text, SafeComponentsAreLowerCased) {
    using Parts = std::vector<std::string>;
    // A leading '/' is its own component, inner empty and '.' components vanish, and letters are
    // lower-cased beyond ASCII.
    EXPECT_EQ(collect_safe_components("/Users/\u00C4B/./x//Y/"), (Parts{"/", "users", "\u00e4b", "x", "y"}));
    EXPECT_EQ(collect_safe_components("./A/../b"), (Parts{".", "a", "..", "b"}));
    EXPECT_EQ(collect_safe_components("\u0130I/\u039F\u0394\u03A3"), (Parts{"i\u0307i", "\u03bf\u03b4\u03c2"}));
    EXPECT_EQ(collect_safe_components("bad\xFF"), (Parts{"bad\uFFFD"}));
    EXPECT_TRUE(collect_safe_components("").empty());

    EXPECT_EQ(component_text("a/b", "c"), "a/b/c");
    EXPECT_EQ(component_text("a/b/", "c"), "a/b/c");
    EXPECT_EQ(component_text("", "c"), "c");
    EXPECT_EQ(component_text("a/b", "/"), "/");
}

TEST(Text, PathLiesWithin) {
    struct Case {
        const char* inner;
        const char* outer;
        bool exact;        // where names are told apart by case
        bool ignore_case;  // where they are not
    };
    // Containment goes by whole components, so /work/apple is not in /work/app. A path lies within
    // itself, '.' and doubled slashes don't matter, and an empty outer holds nothing. Ignoring
    // case folds non-ASCII letters too.
    for (const Case& c : {
             Case{"/work/app/src", "/work/app", true, true},
             Case{"/work/app", "/work/app/", true, true},
             Case{"/work/App", "/work/app", false, true},
             Case{"/work/\u00C4pp/x", "/work/\u00e4pp", false, true},
             Case{"/work/apple", "/work/app", false, false},
             Case{"/work", "/work/app", false, false},
             Case{"/work/./app", "/work//app", true, true},
             Case{"/work/app", "", false, false},
         }) {
        EXPECT_EQ(path_lies_within(c.inner, c.outer, false), c.exact) << c.inner << " in " << c.outer;
        EXPECT_EQ(path_lies_within(c.inner, c.outer, true), c.ignore_case) << c.inner << " in " << c.outer;
    }
}

TEST(Text, KeepEntriesWithKeysIn) {
    std::map<std::string, int> a{{"x", 1}, {"y", 2}, {"z", 3}};
    std::map<std::string, bool> keys{{"y", true}, {"z", false}, {"w", true}};
    // A key is kept for being present, whatever its flag: z stays though its flag is false, and w,
    // absent from a, adds nothing.
    EXPECT_EQ(keep_entries_with_keys_in(std::move(a), keys), (std::map<std::string, int>{{"y", 2}, {"z", 3}}));
}

TEST(Text, Orderings) {
    EXPECT_TRUE(ascii_ci_less("a", "B"));
    // Letters compare as lowercase, so '_' (0x5F) sorts below 'a' (0x61) even though it is above
    // 'A'.
    EXPECT_TRUE(ascii_ci_less("_", "A"));
    EXPECT_TRUE(ascii_ci_less("ab", "ABC"));
    EXPECT_FALSE(ascii_ci_less("Abc", "aBC"));
    EXPECT_FALSE(ascii_ci_less("aBC", "Abc"));
    std::vector<std::string> names{"Abc", "b", "aBC", "_x"};
    std::stable_sort(names.begin(), names.end(), ascii_ci_less);
    EXPECT_EQ(names, (std::vector<std::string>{"_x", "Abc", "aBC", "b"}));

    EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // only A-Z fold
}

TEST(Text, NameMentionsSecret) {
    // Case is ignored, and '.pem' alone counts; the same words without the dot, or id_rsa after
    // other text, do not.
    for (const char* yes : {".env", ".ENV.local", "id_rsa", "ID_ed25519.pub", "my-Secret.txt", "a.pem", "x.KEY",
                            "cert.p12", "vault.kdbx", ".pem"}) {
        EXPECT_TRUE(name_mentions_secret(yes)) << yes;
    }
    for (const char* no : {"env", "readme.md", "pem", "keys.txt", "my_id_rsa", "kdbx"}) {
        EXPECT_FALSE(name_mentions_secret(no)) << no;
    }
}

TEST(Text, ExitCodeAndIdSet) {
    EXPECT_EQ(exit_code_text(0), "0");
    EXPECT_EQ(exit_code_text(128), "128");
    EXPECT_EQ(exit_code_text(-1073741819), "-1073741819");
    EXPECT_EQ(exit_code_text(static_cast<std::int32_t>(3221225477u)), "-1073741819");

    EXPECT_FALSE(has_char_outside_id_set(""));
    EXPECT_FALSE(has_char_outside_id_set("ms-python.python_2-X"));
    EXPECT_TRUE(has_char_outside_id_set("a b"));
    EXPECT_TRUE(has_char_outside_id_set("caf\u00e9"));
    EXPECT_TRUE(has_char_outside_id_set("a/b"));
}

TEST(Text, LossyPathText) { EXPECT_EQ(lossy_path_text(std::filesystem::path("/x/\xFE")), "/x/\uFFFD"); }

}  // namespace
}  // namespace zembra
