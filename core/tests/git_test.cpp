#include <gtest/gtest.h>

#include "zembra/git/git.hpp"

TEST(RedactRemoteUrl, DropsCredentialsAndKeepsTheHost) {
    struct Case {
        const char* url;
        const char* redacted;
    };
    const Case cases[] = {
        {"https://user:pass@github.com/o/r.git", "https://github.com/o/r.git"},
        {"https://user@github.com/o/r.git", "https://github.com/o/r.git"},
        {"ssh://git@github.com/o/r.git", "ssh://git@github.com/o/r.git"},
        {"GIT+SSH://git@host/r", "GIT+SSH://git@host/r"},
        {"git://me@host/r", "git://me@host/r"},
        {"ssh://git:secret@github.com/o/r.git", "ssh://github.com/o/r.git"},
        {"https://host/r.git?token=abc#frag", "https://host/r.git"},
        {"ssh://git@host/r?x", "ssh://git@host/r"},
        {"https://user:pa/ss@host/r.git", "https://host/r.git"},
        {"https://user:p?w@host/r.git", "https://host/r.git"},
        {"https://host:8080/a@b", "https://host:8080/a@b"},
        {"https://[::1]:99/x@y", "https://[::1]:99/x@y"},
        {"git@github.com:o/r.git", "git@github.com:o/r.git"},
        {"user:pass@github.com:o/r.git", "github.com:o/r.git"},
        {"git@host:r.git?x", "git@host:r.git"},
        {"C:/Users/me@corp/repo", "C:/Users/me@corp/repo"},
        {"/srv/git/a@b:c", "/srv/git/a@b:c"},
        {"@host:path", "@host:path"},
        {"https://@host/r", "https://host/r"},
        {"local/path?x", "local/path?x"},
    };
    for (const auto& c : cases) EXPECT_EQ(zembra::redact_remote_url(c.url), c.redacted) << c.url;
}

TEST(GitBaseCommand, ScrubsRedirectionsAndKeepsTheRest) {
    auto command = zembra::git_base_command();
    EXPECT_EQ(command.program, "git");
    EXPECT_TRUE(command.args.empty());
    const std::vector<std::string> parent = {"GIT_DIR=/elsewhere", "GIT_CONFIG_COUNT=3", "GIT_SSH_COMMAND=evil",
                                             "GIT_PAGER=less",     "PATH=/usr/bin",      "HOME=/home/me",
                                             "LANG=de_DE"};
    auto env = command.environment(parent);
    for (const char* gone : {"GIT_DIR", "GIT_CONFIG_COUNT", "GIT_SSH_COMMAND", "GIT_PAGER"})
        EXPECT_FALSE(command.env_value(parent, gone)) << gone;
    EXPECT_EQ(command.env_value(parent, "PATH"), "/usr/bin");
    EXPECT_EQ(command.env_value(parent, "HOME"), "/home/me");
    EXPECT_EQ(command.env_value(parent, "LANG"), "C");
    EXPECT_EQ(command.env_value(parent, "LC_ALL"), "C");
    EXPECT_EQ(command.env_value(parent, "GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(command.env_value(parent, "GIT_OPTIONAL_LOCKS"), "0");
    EXPECT_EQ(command.env_value(parent, "GIT_NO_LAZY_FETCH"), "1");
    EXPECT_EQ(std::count(env.begin(), env.end(), "LANG=C"), 1);
}
