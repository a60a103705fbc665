/*
 * Tests the checks on editor extension identifiers and the search for the VS Code command-line
 * tool. A VS Code entry splits into an id and an optional version after "@". Surrounding spaces
 * and a trailing carriage return are ignored, and bad shapes or more than 200 bytes are refused.
 * Zed names follow their own character rule with the same 200-byte bound. find_vscode_cli is
 * driven by setting PATH and the working directory for the span of each block.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "zembra/extensions/extensions.hpp"

using namespace zembra;
namespace fs = std::filesystem;

TEST(ExtensionIds, VsCodeEntries) {
    using Parsed = std::optional<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        std::string text;
        Parsed parsed;
    };
    // Each case pairs an input with its expected parse, where nullopt means refused. The version
    // may carry "-" and "+" parts, but a space, a slash or an empty version after "@" is refused,
    // and so is "_" in the publisher or any non-ASCII letter.
    const Case cases[] = {
        {"pub.name", Parsed{{"pub.name", std::nullopt}}},
        {"pub-1.name_x.y@1.2.3+build.4", Parsed{{"pub-1.name_x.y", "1.2.3+build.4"}}},
        {"  Ms-Python.python@2024.1.0-rc\r", Parsed{{"Ms-Python.python", "2024.1.0-rc"}}},
        {"", std::nullopt},
        {"a." + std::string(199, 'b'), std::nullopt},  // 201 bytes
        {"nodot", std::nullopt},
        {".name", std::nullopt},
        {"pub.", std::nullopt},
        {"pub_x.name", std::nullopt},
        {"-pub.name", std::nullopt},
        {"pub.-name", std::nullopt},
        {"pub.na me", std::nullopt},
        {"pub.name.VSIX", std::nullopt},
        {"pub.name@", std::nullopt},
        {"pub.name@1 2", std::nullopt},
        {"pub.name@1/2", std::nullopt},
        {"pub.n\u00e4me", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_vscode_extension_id(c.text), c.parsed) << c.text;
    // 200 bytes is the longest id accepted; the 201-byte case in the table is refused, so the
    // bound is exact.
    EXPECT_TRUE(parse_vscode_extension_id("a." + std::string(198, 'b')));  // 200 bytes
}

TEST(ExtensionIds, ZedNames) {
    // Names may start with a digit and hold "_", "-" and "."; a leading dash, a space, a non-ASCII
    // letter and an empty name are refused.
    for (const char* yes : {"html", "my_theme-2.0", "0x"}) EXPECT_TRUE(is_valid_extension_name(yes)) << yes;
    for (std::string no :
         {std::string(), std::string("-dash"), std::string("caf\u00e9"), std::string("a b"), std::string(201, 'a')})
        EXPECT_FALSE(is_valid_extension_name(no)) << no;
    EXPECT_TRUE(is_valid_extension_name(std::string(200, 'a')));
}

TEST(FindVsCodeCli, PrefersCodeInAnyAbsoluteFolder) {
    test::TempDir tmp;
    test::write_file(tmp / "first/code-insiders", "");
    test::write_file(tmp / "second/code", "");
    fs::create_directories(tmp / "third/code");  // a folder is not the tool
    test::write_file(tmp / "relative/code", "");
    {
        test::EnvVar path("PATH",
                          (tmp / "third").string() + ":" + (tmp / "first").string() + ":" + (tmp / "second").string());
        // Although first comes before second in PATH, second/code wins: a tool named code is
        // preferred over code-insiders in an earlier folder, and the folder named third/code is
        // passed over.
        EXPECT_EQ(find_vscode_cli(), tmp / "second/code");
    }
    {
        // With the working directory at tmp, "relative" would reach relative/code, yet it is
        // passed over and the only absolute entry's code-insiders is found.
        test::EnvVar cwd_path("PATH", "relative:" + (tmp / "first").string());
        std::error_code ec;
        fs::path old = fs::current_path();
        fs::current_path(tmp.path());
        EXPECT_EQ(find_vscode_cli(), tmp / "first/code-insiders");
        // Puts the working directory back so later tests do not run inside the temporary folder.
        fs::current_path(old);
    }
    // With PATH unset, nothing is found.
    test::EnvVar none("PATH", std::nullopt);
    EXPECT_FALSE(find_vscode_cli());
}
