/*
 * Unit tests for the restore's git helpers. They cover base64 decoding and the command that
 * restore_git_command builds for a folder. For each value of the file-remote test variable, they
 * check the exact argument list that makes git run inside the folder with hooks, pager, fsmonitor,
 * external diff and the ext protocol turned off. They also check the environment, which sets the
 * LFS filters and turns off terminal prompts.
 */
#include "zembra/repo/restore_git.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "zembra/repo/capture_git.hpp"

namespace zembra {
namespace {

// Reports the value the command would give the variable, or "<unset>" when it gives none, so an
// absent variable compares as a plain string.
std::string env_of(const platform::Command& c, std::string_view name) {
    return c.env_value({}, name).value_or("<unset>");
}

// Whitespace anywhere is skipped, but "=" before the end or a character outside the alphabet fails
// the whole decode; trailing padding is optional.
TEST(DecodeBase64, LenientAboutSpacingStrictAboutTheAlphabet) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"YW Jj\n", "abc"}, {"YW=Jj", std::nullopt}, {"YW*j", std::nullopt}, {"QQ", "A"}, {"QQ=", "A"}, {"QQ==", "A"},
        {"", ""},           {"\t\r\n ", ""},         {"/+8=", "\xFF\xEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
    std::string bytes;
    // All 256 byte values survive an encode and decode round trip.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
}

TEST(RestoreGitCommand, CarriesItsOwnSafetySettings) {
    test::TempDir dir;
    struct Case {
        std::optional<std::string> value;
        const char* file_rule;
    };
    // Only the exact value "1" switches the file protocol from never to always.
    const Case cases[] = {{std::nullopt, "protocol.file.allow=never"},
                          {"1", "protocol.file.allow=always"},
                          {"true", "protocol.file.allow=never"},
                          {"yes", "protocol.file.allow=never"},
                          {"0", "protocol.file.allow=never"}};
    for (const auto& c : cases) {
        test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", c.value);
        const platform::Command command = restore_git_command(dir.path().string());
        // The whole argument list is compared in order, so adding, removing or reordering a
        // setting breaks this test.
        const std::vector<std::string> expected = {
            "-C", dir.path().string(), "-c", "core.fsmonitor=false",     "-c", "core.hooksPath=/dev/null",
            "-c", "core.pager=cat",    "-c", "protocol.ext.allow=never", "-c", "diff.external=",
            "-c", c.file_rule};
        EXPECT_EQ(command.args, expected);
        // The user's own SSH set-up serves the clone.
        EXPECT_EQ(std::ranges::count_if(command.args, [](const std::string& a) { return a.starts_with("core.ssh"); }),
                  0);
        // Not a git folder: only the four settings of "lfs".
        EXPECT_EQ(env_of(command, "GIT_CONFIG_COUNT"), "4");
        EXPECT_EQ(env_of(command, "GIT_CONFIG_KEY_0"), "filter.lfs.clean");
        EXPECT_EQ(env_of(command, "GIT_CONFIG_KEY_3"), "filter.lfs.required");
        EXPECT_EQ(env_of(command, "GIT_CONFIG_VALUE_3"), "false");
        EXPECT_EQ(env_of(command, "GIT_TERMINAL_PROMPT"), "0");
        // Bound to the repository the clone makes in the folder, never one around it.
        EXPECT_EQ(env_of(command, "GIT_DIR"), ".git");
    }
}

}  // namespace
}  // namespace zembra
