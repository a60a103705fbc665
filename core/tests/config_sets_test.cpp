/*
 * Tests for finding configuration and history sets under the user's home and APPDATA folders. They
 * check which files each set takes, and which it leaves out with a warning: credential names,
 * files over the size limit and symbolic links. They also check that sets with nothing to back up
 * are dropped, that cancellation ends a search, how the home folder and environment paths are
 * resolved, and which restored paths each set accepts. Profile gives each test fresh, empty
 * folders, so only the files a test writes are seen.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/user_home.hpp"
#include "zembra/config_sets/config_sets.hpp"
#include "zembra/config_sets/history_sets.hpp"

using namespace zembra;
using test::EnvVar;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so both folders exist before the variables that name
// them are set.
struct Profile {
    TempDir home;
    TempDir appdata;
    test::UserHomeEnv home_var{home.path().string()};
    EnvVar appdata_var{"APPDATA", appdata.path().string()};
};

// Keeps the order of item.entries, so comparisons also check the order the scan produces.
std::vector<std::string> entry_paths(const PackItem& item) {
    std::vector<std::string> paths;
    for (const auto& e : item.entries) paths.emplace_back(e.p);
    return paths;
}

void sized_file(const fs::path& path, std::uintmax_t size) {
    write_file(path, "");
    fs::resize_file(path, size);  // sparse: no real bytes are written
}

// Returns nullptr when no set has that id.
const ConfigSet* find_set(const std::vector<ConfigSet>& sets, std::string_view id) {
    for (const auto& set : sets)
        if (set.id == id) return &set;
    return nullptr;
}

}  // namespace

TEST(ConfigSets, FindsTheCatalogueInAProfile) {
    Profile p;
    const fs::path h = p.home.path();
    write_file(h / ".claude/settings.json", "{}");
    write_file(h / ".claude/skills/a.md", "skill");
    write_file(h / ".claude/skills/api-token.txt", "x");
    write_file(h / ".claude/.credentials.json", "x");
    write_file(h / ".claude/other.txt", "not taken");
    write_file(h / ".codex/config.toml", "a");
    write_file(h / ".codex/auth.json", "x");
    write_file(h / ".gitconfig", "[user]");
    write_file(h / ".config/git/ignore", "*.o");
    write_file(h / ".bashrc", "alias");
    write_file(h / ".ssh/id_ed25519", "key");
    sized_file(h / ".ssh/at-limit", config_file_max_bytes);
    sized_file(h / ".ssh/over-limit", config_file_max_bytes + 1);
    write_file(p.appdata / "Code/User/settings.json", "{}");
    write_file(p.appdata / "Code/User/snippets/x.json", "{}");
    write_file(p.appdata / "Code/User/tasks.json", "{}");
    write_file(p.appdata / "zed/keymap.json", "[]");

    auto sets = find_config_sets(default_scan_options());
    ASSERT_TRUE(sets.has_value());
    std::vector<std::string_view> ids;
    for (const auto& s : *sets) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"claude", "codex", "git", "shell", "ssh", "vscode", "zed"}));

    const ConfigSet& claude = *find_set(*sets, "claude");
    EXPECT_EQ(claude.title, "Claude Code settings, skills and agents");
    EXPECT_EQ(claude.item.name, "configs/claude");
    EXPECT_EQ(claude.item.kind, "config");
    EXPECT_TRUE(claude.secret);
    EXPECT_TRUE(claude.item.secret);
    EXPECT_EQ(entry_paths(claude.item), (std::vector<std::string>{"settings.json", "skills", "skills/a.md"}));
    EXPECT_EQ(claude.item.warnings, (std::vector<std::string>{"credentials file not backed up: .credentials.json",
                                                              "credentials file not backed up: api-token.txt"}));
    EXPECT_EQ(claude.files, 2u);
    EXPECT_EQ(claude.bytes, 7u);

    EXPECT_EQ(find_set(*sets, "codex")->item.warnings,
              std::vector<std::string>{"credentials file not backed up: auth.json"});
    // Parent folders of a nested file are listed as entries of their own, ahead of the file.
    EXPECT_EQ(entry_paths(find_set(*sets, "git")->item),
              (std::vector<std::string>{".config", ".config/git", ".config/git/ignore", ".gitconfig"}));
    EXPECT_FALSE(find_set(*sets, "git")->secret);

    const ConfigSet& ssh = *find_set(*sets, "ssh");
    EXPECT_TRUE(ssh.secret);
    EXPECT_EQ(ssh.item.kind, "config");
    // A file of exactly config_file_max_bytes is kept and one byte more is skipped, so ssh totals
    // the limit plus the 3 bytes of "key".
    EXPECT_EQ(entry_paths(ssh.item), (std::vector<std::string>{"at-limit", "id_ed25519"}));
    EXPECT_EQ(ssh.item.warnings, std::vector<std::string>{"file too large (over 20 MiB), skipped: over-limit"});
    EXPECT_EQ(ssh.bytes, config_file_max_bytes + 3);

    EXPECT_EQ(entry_paths(find_set(*sets, "vscode")->item),
              (std::vector<std::string>{"settings.json", "snippets", "snippets/x.json"}));
    EXPECT_EQ(find_set(*sets, "zed")->item.source_dir, p.appdata / "zed");
}

// A set whose only matches are credential files is not returned at all, rather than returned
// empty.
TEST(ConfigSets, SetWithOnlyCredentialsIsLeftOut) {
    Profile p;
    write_file(p.home / ".claude/skills/api-token.txt", "x");
    write_file(p.home / ".claude/.credentials.json", "x");
    auto sets = find_config_sets(default_scan_options());
    ASSERT_TRUE(sets.has_value());
    EXPECT_TRUE(sets->empty());
}

// A linked .ssh still yields the ssh set, but with no entries and a warning naming the link and
// its target. .claude holds only a linked projects folder, so no claude config set appears. The
// claude history set reports that link the same way.
TEST(ConfigSets, LinkedFolderIsReportedNotFollowed) {
    Profile p;
    TempDir dotfiles;
    write_file(dotfiles / "ssh/id_rsa", "key");
    write_file(dotfiles / "projects/a.jsonl", "{}");
    fs::create_directory_symlink(dotfiles / "ssh", p.home / ".ssh");
    fs::create_directories(p.home / ".claude");
    fs::create_directory_symlink(dotfiles / "projects", p.home / ".claude/projects");

    auto sets = find_config_sets(default_scan_options());
    ASSERT_TRUE(sets.has_value());
    ASSERT_EQ(sets->size(), 1u);
    const ConfigSet& ssh = sets->front();
    EXPECT_EQ(ssh.id, "ssh");
    EXPECT_TRUE(ssh.item.entries.empty());
    EXPECT_EQ(ssh.files, 0u);
    EXPECT_EQ(ssh.item.warnings, std::vector<std::string>{"not backed up: " + (p.home / ".ssh").string() +
                                                          " is a symbolic link to " + (dotfiles / "ssh").string()});

    auto histories = find_history_sets(default_scan_options());
    ASSERT_EQ(histories.size(), 1u);
    EXPECT_EQ(histories[0].item.name, "history/claude");
    EXPECT_TRUE(histories[0].item.secret);
    EXPECT_TRUE(histories[0].item.entries.empty());
    ASSERT_EQ(histories[0].item.warnings.size(), 1u);
    EXPECT_TRUE(histories[0].item.warnings[0].ends_with("is a symbolic link to " + (dotfiles / "projects").string()));
}

// A cancel flag set before the walk makes find_config_sets return a Cancelled error instead of a
// partial list.
TEST(ConfigSets, CancelledWalkEndsTheSearch) {
    Profile p;
    write_file(p.home / ".gitconfig", "[user]");
    auto options = default_scan_options();
    options.cancel = std::make_shared<std::atomic<bool>>(true);
    auto sets = find_config_sets(options);
    ASSERT_FALSE(sets.has_value());
    EXPECT_EQ(sets.error().kind, PackError::Kind::Cancelled);
}

// With no usable home, sets rooted there have no location and are not found, yet their patterns
// and path checks still answer. vscode, rooted in APPDATA, is still found, and no history set is.
TEST(ConfigSets, WithoutAHomeOnlyEditorSetsRemain) {
    TempDir appdata;
    test::UserHomeEnv home(std::nullopt, "relative/path");
    EnvVar appdata_var("APPDATA", appdata.path().string());
    write_file(appdata / "Code/User/settings.json", "{}");
    EXPECT_FALSE(user_home_dir());
    EXPECT_FALSE(config_set_location("ssh"));
    EXPECT_EQ(config_set_location("vscode"), appdata / "Code/User");
    EXPECT_EQ(config_set_patterns("git"), std::vector<std::string>{".gitconfig"});
    EXPECT_TRUE(config_set_accepts("git", ".config/git/config"));
    auto sets = find_config_sets(default_scan_options());
    ASSERT_TRUE(sets.has_value());
    ASSERT_EQ(sets->size(), 1u);
    EXPECT_EQ(sets->front().id, "vscode");
    EXPECT_TRUE(find_history_sets(default_scan_options()).empty());
}

// The home returned is canonical, so the link is resolved.
TEST(ConfigSets, HomeFromHomeWhenUserProfileIsRelative) {
    TempDir home;
    fs::create_directory_symlink(home.path(), home / "link");
    test::UserHomeEnv home_var((home / "link").string(), "relative");
    EXPECT_EQ(user_home_dir(), fs::canonical(home.path()));
}

// Unset, empty and relative values give no path. For an absolute value the existing part is made
// canonical and the missing rest is appended, so link/missing/deeper becomes real/missing/deeper.
TEST(ConfigSets, AbsoluteEnvPathIsCanonicalAsFarAsItExists) {
    TempDir tmp;
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    const fs::path real = fs::canonical(tmp / "real");
    struct Case {
        std::optional<std::string> value;
        std::optional<fs::path> result;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"relative/dir", std::nullopt},
        {(tmp / "link").string(), real},
        {(tmp / "link/missing/deeper").string(), real / "missing/deeper"},
    };
    for (const auto& c : cases) {
        EnvVar var("ZEMBRA_TEST_PATH", c.value);
        EXPECT_EQ(absolute_env_path("ZEMBRA_TEST_PATH"), c.result) << c.value.value_or("(unset)");
    }
}

// Matching ignores case but compares whole path parts, so snippetsx is not snippets. Parents of an
// accepted path, such as .config for git, are accepted too. Credential names are refused at any
// depth, ssh takes any path, and an unknown id takes none.
TEST(ConfigSets, AcceptsRestoredPaths) {
    Profile p;
    struct Case {
        const char* id;
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"vscode", "Snippets/a.json", true},
        {"vscode", "snippets", true},
        {"vscode", "SETTINGS.JSON", true},
        {"vscode", "tasks.json", false},
        {"vscode", "snippetsx", false},
        {"git", ".config", true},
        {"git", ".config/git", true},
        {"git", ".config/other", false},
        {"codex", "auth.json", false},
        {"codex", "skills/my-token.md", false},
        {"codex", "skills/a/b.md", true},
        {"extensions", "zed.txt", true},
        {"extensions", "VSCode.txt", false},
        {"ssh", "anything/at/all", true},
        {"unknown", "a", false},
        {"shell", ".config/fish/config.fish", true},
        {"claude", "hooks", true},
    };
    for (const auto& c : cases) EXPECT_EQ(config_set_accepts(c.id, c.path), c.accepted) << c.id << " " << c.path;
}

// Matching ignores case. auth.json.bak and tok-en show that a known name with more after it, or a
// word split by a hyphen, does not count.
TEST(ConfigSets, CredentialNames) {
    for (const char* yes : {"credentials.json", "My-TOKEN.txt", "AUTH.JSON", "x.credential"})
        EXPECT_TRUE(is_credential_name(yes)) << yes;
    for (const char* no : {"auth.json.bak", "settings.json", "tok-en"}) EXPECT_FALSE(is_credential_name(no)) << no;
}

// History sets take whole folders, node_modules included: "{}" and "{}\n" give 2 files and 5
// bytes. A sessions folder holding only empty folders gives no set. The location is built from the
// canonical home, and cancellation gives an empty list rather than an error.
TEST(HistorySets, WholeFoldersWithoutExclusions) {
    Profile p;
    write_file(p.home / ".claude/projects/app/node_modules/a.jsonl", "{}");
    write_file(p.home / ".claude/projects/app/b.jsonl", "{}\n");
    fs::create_directories(p.home / ".codex/sessions/empty/deeper");
    auto sets = find_history_sets(default_scan_options());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].id, "claude");
    EXPECT_EQ(sets[0].title, "Claude conversation history");
    EXPECT_EQ(sets[0].item.kind, "history");
    EXPECT_TRUE(sets[0].item.secret);
    EXPECT_EQ(sets[0].files, 2u);
    EXPECT_EQ(sets[0].bytes, 5u);
    EXPECT_EQ(history_set_location("codex"), fs::canonical(p.home.path()) / ".codex/sessions");
    EXPECT_FALSE(history_set_location("other"));

    auto options = default_scan_options();
    options.cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(find_history_sets(options).empty());
}
