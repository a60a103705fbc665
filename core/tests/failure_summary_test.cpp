/*
 * Tests how a failed git run is summed up in one short line, and how a Windows verbatim prefix is
 * dropped from a path. Cancellation wins over a timeout, and both win over the output. Otherwise
 * the last three lines that are neither blank nor "hint:" lines are joined with " / ", control
 * bytes are escaped, and the result stops near 300 characters. With no such line left, the text
 * names the exit code or a signal.
 */
#include <gtest/gtest.h>

#include "zembra/process/process.hpp"

using zembra::git_failure_summary;

TEST(GitFailureSummary, KeepsTheLastThreeMeaningfulLines) {
    // Leading spaces before "hint:" still mark a hint, but "Hint:" with a capital is kept; "\r\n"
    // is trimmed, so of a, b, c and "Hint: kept" only the last three stay.
    EXPECT_EQ(git_failure_summary(false, false, 1, "hint: try this\n\n  a\nb\r\nc\n \t \n  hint: z\nHint: kept\n"),
              "b / c / Hint: kept");
    EXPECT_EQ(git_failure_summary(false, false, 1, "fatal: bad \x1b[31mcolour\x7f\n"),
              "fatal: bad \\u{1B}[31mcolour\\u{7F}");
}

TEST(GitFailureSummary, FlagsAndEmptyOutput) {
    EXPECT_EQ(git_failure_summary(false, false, 128, ""), "git exited with 128");
    EXPECT_EQ(git_failure_summary(false, false, std::nullopt, "hint: only a hint"), "git was stopped by a signal");
    EXPECT_EQ(git_failure_summary(true, false, 1, "fatal: x"), "cancelled");
    EXPECT_EQ(git_failure_summary(true, true, 1, "fatal: x"), "cancelled");
    EXPECT_EQ(git_failure_summary(false, true, 1, "fatal: x"), "timed out");
}

TEST(GitFailureSummary, StopsAfterThreeHundredCharacters) {
    EXPECT_EQ(git_failure_summary(false, false, 1, std::string(400, 'x')), std::string(300, 'x'));
    // Escapes count with their length: 299 characters, then one more escape at most.
    std::string summary = git_failure_summary(false, false, 1, std::string(299, 'x') + std::string(10, '\x1b'));
    // The first escape takes the text from 299 to 305 characters, past 300, so the other nine are
    // dropped.
    EXPECT_EQ(summary, std::string(299, 'x') + "\\u{1B}");
}

TEST(StripVerbatimPrefix, RemovesOnlyTheLocalLongPathPrefix) {
    EXPECT_EQ(zembra::strip_verbatim_prefix("\\\\?\\C:\\work"), "C:\\work");
    // Only the local drive form loses its prefix; the UNC form and plain paths come back
    // unchanged.
    EXPECT_EQ(zembra::strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), "\\\\?\\UNC\\server\\share");
    EXPECT_EQ(zembra::strip_verbatim_prefix("/home/me"), "/home/me");
}
