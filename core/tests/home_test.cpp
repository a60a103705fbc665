#include "zembra/home/home.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace zembra {
namespace {

using Env = std::optional<std::string>;

TEST(AppHomeDir, FirstRuleThatAppliesWins) {
    struct Case {
        Env zembra_home, appdata, xdg, home, userprofile;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"rel/home", "/ad", "/xdg", "/h", "/up", "rel/home"},
        {"", "/ad", "/xdg", "/h", "/up", "/ad/zembra"},
        {std::nullopt, "", "/xdg", "/h", "/up", "/xdg/zembra"},
        {std::nullopt, std::nullopt, std::nullopt, "/h", "/up", "/h/.config/zembra"},
        {std::nullopt, std::nullopt, "", "", "/up", "/up/.config/zembra"},
        {"", "", "", "", "", ".zembra"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ".zembra"},
    };
    for (const auto& c : cases) {
        test::EnvVar a("ZEMBRA_HOME", c.zembra_home), b("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg),
            h("HOME", c.home), u("USERPROFILE", c.userprofile);
        EXPECT_EQ(app_home_dir(), c.expected);
    }
}

TEST(ReposWorkDir, NamedByProcessAndClearedWithEverythingInIt) {
    test::TempDir home;
    test::EnvVar env("ZEMBRA_HOME", home.path().string());
    const auto dir = home / "pending" / ("repos-" + std::to_string(::getpid()));
    EXPECT_EQ(repos_work_dir(), dir);
    EXPECT_FALSE(std::filesystem::exists(dir));

    test::write_file(dir / "1" / "repo.json", "{}");
    EXPECT_EQ(clear_repos_work_dir(), dir);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(clear_repos_work_dir(), dir);  // already gone: no error
}

}  // namespace
}  // namespace zembra
