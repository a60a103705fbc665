/*
 * Table tests for the pure naming rules of a restore. They cover which ref, remote and branch
 * names pass, which file names Windows could not store, which spellings git treats as ".git", and
 * how repository paths and restore folder names are checked. They also cover object id shapes and
 * which remote URLs are allowed, with and without the file-remote test variable. Each case streams
 * its input into the failure message, so a failing row names itself.
 */
#include "zembra/repo/repo_rules.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zembra {
namespace {

TEST(RepoRules, RefNames) {
    // Dots, slashes and an "@" inside a longer name are allowed; only the forms listed below are
    // refused.
    for (std::string_view ok : {"main", "feature/x", "release-1.0", "x.locked", "@x"})
        EXPECT_TRUE(is_valid_ref_name(ok)) << ok;
    // Refused: empty names, leading dash, slash at either end, trailing dot, a lone "@", doubled
    // dots or slashes, "@{", spaces, control characters, the characters : ~ ^ ? * [ \, parts
    // starting with a dot, and any part ending in ".lock".
    for (std::string_view bad : {"",
                                 "-x",
                                 "/x",
                                 "x/",
                                 "x.",
                                 "@",
                                 "a..b",
                                 "a//b",
                                 "a@{b",
                                 "a b",
                                 "a:b",
                                 "a~1",
                                 "a^",
                                 "a?",
                                 "a*b",
                                 "a[b",
                                 "a\\b",
                                 ".x",
                                 "a/.x",
                                 "x.lock",
                                 "a/x.lock/b",
                                 "a\x1b"
                                 "b"})
        EXPECT_FALSE(is_valid_ref_name(bad)) << bad;
    // The length bound sits between these two: 255 characters pass and 256 fail.
    EXPECT_TRUE(is_valid_ref_name(std::string(255, 'a')));
    EXPECT_FALSE(is_valid_ref_name(std::string(256, 'a')));

    // Device names such as "con" and "aux" are refused even with an extension, as are a part
    // ending in a dot or space and the characters | < > ".
    for (std::string_view bad : {"a/con", "aux.txt", "a./b", "a /b", "a|b", "a<b", "a>b", "a\"b"})
        EXPECT_FALSE(ref_name_storable_on_windows(bad)) << bad;
    EXPECT_TRUE(ref_name_storable_on_windows("feature/x"));
    // Linux stores what Windows cannot.
    EXPECT_TRUE(ref_name_storable_here("a/con"));
    // The general check follows this platform's rules rather than Windows', so "a|b", refused for
    // Windows above, is accepted.
    EXPECT_TRUE(is_storable_ref_name("a|b"));

    EXPECT_TRUE(is_valid_remote_name("origin"));
    EXPECT_TRUE(is_valid_remote_name("up-stream_2"));
    // Remote names may be up to 100 characters; 101 is refused, and so is a slash.
    EXPECT_TRUE(is_valid_remote_name(std::string(100, 'r')));
    EXPECT_FALSE(is_valid_remote_name(std::string(101, 'r')));
    EXPECT_FALSE(is_valid_remote_name("a/b"));
    // Only the exact upper-case "HEAD" is refused as a branch name; other casings and longer names
    // pass.
    EXPECT_FALSE(is_valid_branch_name("HEAD"));
    EXPECT_TRUE(is_valid_branch_name("head"));
    EXPECT_TRUE(is_valid_branch_name("HEADS"));
}

TEST(RepoRules, NamesAndPaths) {
    // Matching ignores case, trailing dots and spaces, and accepts the short-name form "git~"
    // followed only by digits.
    for (std::string_view yes : {".git", ".GIT", ".git.", ".git ", "GIT~1", "git~12"})
        EXPECT_TRUE(is_dotgit_spelling(yes)) << yes;
    for (std::string_view no : {"git~", "git~1a", ".gitx", ".git/x", ""}) EXPECT_FALSE(is_dotgit_spelling(no)) << no;

    // Each refused path yields its reason as a string; an accepted path yields nullopt.
    EXPECT_EQ(check_repo_relative_path("sub/.GIT/config"), "'.git' component");
    EXPECT_EQ(check_repo_relative_path("sub/git~1/x"), "'.git' component");
    EXPECT_EQ(check_repo_relative_path("src/main.c"), std::nullopt);
    EXPECT_EQ(check_repo_relative_path("../x"), "'..' component");
    EXPECT_EQ(check_repo_relative_path("/etc/x"), "absolute path");
    // Names Linux stores are restored here: a backslash, a device name, a trailing dot.
    EXPECT_EQ(check_repo_relative_path("a\\b"), std::nullopt);
    EXPECT_EQ(check_repo_relative_path("nul/x."), std::nullopt);

    struct Case {
        std::string_view name;
        std::optional<std::string_view> reason;
    };
    // A folder name must be one non-empty component other than "..", with no slash or backslash
    // and no spelling of .git.
    const Case folders[] = {
        {"", "unsafe folder name"},
        {"..", "unsafe folder name"},
        {"a/b", "the folder name is not a single path component"},
        {"a\\b", "the folder name is not a single path component"},
        {".git", "the folder name is a spelling of .git"},
        {"GIT~1", "the folder name is a spelling of .git"},
        {"project", std::nullopt},
        // Windows-only rules stay out of a restore on Linux.
        {"c:x", std::nullopt},
        {"x.", std::nullopt},
        {"nul", std::nullopt},
        {"Com1.txt", std::nullopt},
    };
    for (const auto& c : folders) EXPECT_EQ(check_folder_name(c.name), c.reason) << c.name;

    // An object id is exactly 40 or 64 hexadecimal characters, and either letter case is accepted.
    EXPECT_TRUE(is_object_id(std::string(40, 'a')));
    EXPECT_TRUE(is_object_id(std::string(40, 'F')));
    EXPECT_TRUE(is_object_id(std::string(64, '0')));
    EXPECT_FALSE(is_object_id(std::string(39, 'a')));
    EXPECT_FALSE(is_object_id(std::string(41, 'a')));
    // Right length but one non-hex character: refused.
    EXPECT_FALSE(is_object_id(std::string(39, 'a') + "g"));
}

TEST(RepoRules, RemoteUrls) {
    struct Case {
        std::string url;
        bool without;  // ZEMBRA_TEST_ALLOW_FILE_REMOTE unset
        bool with;     // set to "1"
    };
    // Allowed: ssh, https in any case, scp-style "user@host:path", and bracketed IPv6 hosts with
    // an optional port. Options disguised as hosts or paths, ext transports, other schemes,
    // newlines and Windows drive paths are refused. Local paths and file URLs pass only with the
    // variable set to "1". The last two cases build URLs of 20 + 2028 = 2048 and 20 + 2029 = 2049
    // characters: 2048 is the longest accepted.
    const Case cases[] = {
        {"ssh://git@example.com:2222/r.git", true, true},
        {"https://example.com/r.git", true, true},
        {"HTTPS://example.com/r.git", true, true},
        {"git@example.com:team/r.git", true, true},
        {"https://[::1]/r", true, true},
        {"https://[::1]:8443/r", true, true},
        {"https://[::1]x/r", false, false},
        {"https://-host/r", false, false},
        {"https://user@/r", false, false},
        {"ssh://-oProxyCommand=x/r", false, false},
        {"ext::sh -c x", false, false},
        {"ext::x", false, false},
        {"--upload-pack=x", false, false},
        {"ftp://example.com/r", false, false},
        {"file:///srv/r.git", false, true},
        {"/srv/r.git", false, true},
        {"C:\\repos\\r", false, false},  // a drive letter is a local path only on Windows
        {"host::path", false, false},
        {"git@host:-x", false, false},
        {"-u@host:x", false, false},
        {"git@host:", false, false},
        {"git@host", false, false},
        {"git@host:a b", false, false},
        {"https://example.com/r\n", false, false},
        {"https://example.com/" + std::string(2048 - 20, 'a'), true, true},
        {"https://example.com/" + std::string(2049 - 20, 'a'), false, false},
    };
    // Each URL is checked three ways: with the variable unset, set to "1", and set to other
    // values.
    for (const auto& c : cases) {
        {
            test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
            EXPECT_EQ(is_allowed_remote_url(c.url), c.without) << c.url;
        }
        {
            test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", "1");
            EXPECT_EQ(is_allowed_remote_url(c.url), c.with) << c.url;
        }
        // Only the exact value "1" enables file remotes; "true", "yes" and "0" give the same
        // answers as unset.
        for (const char* other : {"true", "yes", "0"}) {
            test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", other);
            EXPECT_EQ(is_allowed_remote_url(c.url), c.without) << c.url << " " << other;
        }
    }
}

}  // namespace
}  // namespace zembra
