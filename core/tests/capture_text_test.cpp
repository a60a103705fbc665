/*
 * Unit tests for the pure text helpers of capture: line counting, base64 encoding, parsing a ref
 * listing under a prefix, turning a git exit into an error, and judging whether a bundle listing
 * records a complete history.
 */
#include <gtest/gtest.h>

#include "zembra/repo/capture_git.hpp"

using zembra::BranchRef;
using zembra::CaptureError;

TEST(CaptureText, LineCounting) {
    EXPECT_EQ(zembra::count_lines(""), 0u);
    EXPECT_EQ(zembra::count_lines("a"), 1u);
    // A final newline does not start another line, yet each newline ends one, so two bare newlines
    // count as two lines.
    EXPECT_EQ(zembra::count_lines("a\n"), 1u);
    EXPECT_EQ(zembra::count_lines("a\nb"), 2u);
    EXPECT_EQ(zembra::count_lines("\n\n"), 2u);
    // Lines are trimmed of spaces, tabs and a carriage return, and lines left empty are dropped.
    EXPECT_EQ(zembra::nonblank_lines("  upstream \n\n\t\norigin\r\n"),
              (std::vector<std::string_view>{"upstream", "origin"}));
}

TEST(CaptureText, Base64) {
    EXPECT_EQ(zembra::encode_base64(""), "");
    EXPECT_EQ(zembra::encode_base64("a"), "YQ==");
    EXPECT_EQ(zembra::encode_base64("ab"), "YWI=");
    EXPECT_EQ(zembra::encode_base64("abc"), "YWJj");
    // The bytes are chosen so the output uses both + and /, with a zero byte included.
    EXPECT_EQ(zembra::encode_base64(std::string_view("\xfb\xff\x00", 3)), "+/8A");
}

TEST(CaptureText, RefsUnderAPrefix) {
    const auto refs = zembra::parse_refs_under(
        "refs/heads/main\t1111 \n"
        "refs/headsx/a\t2222\n"
        "refs/heads\t3333\n"
        "refs/heads/feature/x\t4444\r\n"
        "no tab here\n",
        "refs/heads");
    // Only names strictly below the prefix and a slash are kept, with that part removed; the sha
    // is trimmed, and lines without a tab are skipped.
    EXPECT_EQ(refs, (std::vector<BranchRef>{{"main", "1111"}, {"feature/x", "4444"}}));

    std::string many;
    for (int i = 0; i < 10001; ++i) many += "refs/tags/t" + std::to_string(i) + "\tsha\n";
    // Parsing stops after 10000 refs, so the 10001st is not returned.
    EXPECT_EQ(zembra::parse_refs_under(many, "refs/tags").size(), 10000u);
}

TEST(CaptureText, ExitErrors) {
    struct Case {
        std::optional<int> code;
        std::optional<int> signal;
        std::string err;
        std::string display;
    };
    const std::string long_line(250, 'x');
    const Case cases[] = {
        {128, {}, "", "git: git exited with 128"},
        {1,
         {},
         "warning: a\nfatal: not a git repository\n  \n\t\n",
         "git: git exited with 1: fatal: not a git repository"},
        {2, {}, "fatal: " + long_line + "\r\n", "git: git exited with 2: fatal: " + long_line.substr(0, 193)},
        {-1, {}, "boom", "git: git exited with -1: boom"},
        {{}, 9, "", "git: git exited with signal 9"},
        {128, {}, "fatal: detected dubious ownership in repository", "git refuses this repository (dubious ownership)"},
    };
    // The fatal line is taken over the warning and the blank lines, and a long one is cut to 200
    // characters: 7 for the fatal: prefix plus 193; dubious ownership gets a message of its own.
    for (const auto& c : cases) EXPECT_EQ(zembra::capture_exit_error(c.code, c.signal, c.err).display(), c.display);
}

TEST(CaptureText, BundleCompleteness) {
    const std::string complete =
        "The bundle contains this ref:\nabc refs/heads/main\nThe bundle records a complete history.\n";
    // A complete bundle needs the complete-history line, a nonempty ref listing, and no line
    // requiring refs.
    EXPECT_TRUE(zembra::bundle_is_complete(complete, "abc refs/heads/main\n"));
    EXPECT_FALSE(zembra::bundle_is_complete(complete, ""));
    EXPECT_FALSE(zembra::bundle_is_complete(complete + "The bundle requires these 1 refs:\n", "abc refs/heads/main\n"));
    EXPECT_FALSE(zembra::bundle_is_complete("The bundle contains this ref:\n", "abc refs/heads/main\n"));
}
