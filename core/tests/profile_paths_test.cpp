/*
 * Checks which environment variable the two profile folders come from: the Windows ones first,
 * then the XDG ones, then HOME with .config or .local/share added. Empty or relative values are
 * passed over, and a relative HOME or no HOME yields no folder.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "zembra/platform/profile_paths.hpp"

using zembra::platform::appdata_dir;
using zembra::platform::local_appdata_dir;
using zembra::test::EnvVar;
using Path = std::optional<std::filesystem::path>;

TEST(ProfilePaths, WindowsVariableThenXdgThenHome) {
    struct Case {
        std::optional<std::string> windows, xdg, home;
        Path appdata, local;
    };
    const Case cases[] = {
        {"/w", "/x", "/h", "/w", "/w"},
        {"", "/x", "/h", "/x", "/x"},
        {"relative", "also/relative", "/h", "/h/.config", "/h/.local/share"},
        {std::nullopt, std::nullopt, "/h", "/h/.config", "/h/.local/share"},
        {std::nullopt, std::nullopt, "h", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvVar home("HOME", c.home);
        // Both Windows variables share one value, and below both XDG ones share another, so each
        // case checks both lookups on the same inputs.
        EnvVar appdata("APPDATA", c.windows), local("LOCALAPPDATA", c.windows);
        EnvVar xdg_config("XDG_CONFIG_HOME", c.xdg), xdg_data("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(appdata_dir(), c.appdata);
        EXPECT_EQ(local_appdata_dir(), c.local);
    }
}
