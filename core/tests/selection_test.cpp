/*
 * Unit tests for the selection model on values built in memory. They cover item keys and their
 * normalisation, lookup by key or by 1-based position, including and excluding items by reference,
 * totals and pack lists over included items, unique stored names, display names, secret-file
 * detection, removal of duplicate chosen folders, and overlap between items. Two helpers build
 * bare SelectionItem and Entry values, so each test sets only the fields it checks.
 */
#include <gtest/gtest.h>

#include "zembra/selection/selection.hpp"
#include "zembra/selection/selection_build.hpp"
#include "zembra/text/name_rules.hpp"

using namespace zembra;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

namespace {

// Every helper item starts included and is named after its key plus " name", which is the text
// that overlapping_items returns in the overlap test.
SelectionItem item(std::string key, SelectionItemKind kind = SelectionItemKind::Config, fs::path source = {}) {
    SelectionItem i;
    i.name = key + " name";
    i.key = std::move(key);
    i.kind = kind;
    i.pack.source_dir = std::move(source);
    i.included = true;
    return i;
}

// The entry defaults to a file, and its size, mode and other fields keep their default values.
Entry entry(std::string p, EntryKind t = EntryKind::File) {
    Entry e;
    e.p = std::move(p);
    e.t = t;
    return e;
}

}  // namespace

TEST(SelectionKeys, PathTextOfKeys) {
    // Paths in keys are folded lexically: "." and ".." are resolved and the trailing slash is
    // dropped. A relative path is made absolute against the current directory, and an empty path
    // leaves only the prefix.
    EXPECT_EQ(folder_item_key("/work/./a/../b/"), "folder:/work/b");
    EXPECT_EQ(repo_item_key("/../x"), "repo:/x");
    EXPECT_EQ(folder_item_key(""), "folder:");
    EXPECT_EQ(folder_item_key("rel"), "folder:" + (fs::current_path() / "rel").string());
    // A ".." that would climb above the start is dropped, so "a/../../b/./c" becomes "b/c".
    EXPECT_EQ(normalize_path("a/../../b/./c"), "b/c");
    EXPECT_EQ(absolute_path_text("/"), "/");
}

TEST(SelectionKeys, SameKey) {
    // Folder keys compare without regard to case and after normalising their paths, and config
    // keys compare without regard to case.
    EXPECT_TRUE(same_selection_key("folder:/work/dev/.", "FOLDER:/Work/DEV"));
    EXPECT_TRUE(same_selection_key("folder:/work/x/../dev", "folder:/work/dev"));
    EXPECT_FALSE(same_selection_key("repo:/work/dev/.", "repo:/work/dev"));  // repository keys are not rebuilt
    EXPECT_TRUE(same_selection_key("Config:SSH", "config:ssh"));
    // Case folding reaches beyond ASCII, so the upper and lower forms of the same accented letter
    // match.
    EXPECT_TRUE(same_selection_key("history:\u00C4", "HISTORY:\u00E4"));
}

TEST(SelectionKeys, FindByKeyAndPosition) {
    std::vector<SelectionItem> items = {item("folder:/work"), item("config:ssh"), item("config:+2"), item("repo:/A"),
                                        item("repo:/a")};
    // Lookup trims spaces, takes a bare "ssh" as "config:ssh", and falls back to a match that
    // ignores case.
    EXPECT_EQ(find_item_by_key(items, " config:ssh "), 1u);
    EXPECT_EQ(find_item_by_key(items, "ssh"), 1u);
    EXPECT_EQ(find_item_by_key(items, "Config:SSH"), 1u);
    // "repo:/A" and "repo:/a" both match when case is ignored, so an exact match decides.
    // "REPO:/A" has no exact match and two candidates, so it gives nothing rather than a guess.
    EXPECT_EQ(find_item_by_key(items, "repo:/a"), 4u);  // exact match wins
    EXPECT_FALSE(find_item_by_key(items, "REPO:/A"));   // two case-insensitive matches
    EXPECT_FALSE(find_item_by_key(items, "vscode"));
    EXPECT_EQ(find_item_by_key(items, "FOLDER:/work/."), 0u);

    // Numbers are 1-based positions, so " 2 " is index 1. 0 and 6 fall outside the five items, and
    // a number too large to parse is refused.
    EXPECT_EQ(find_item(items, " 2 "), 1u);
    EXPECT_FALSE(find_item(items, "0"));
    EXPECT_FALSE(find_item(items, "6"));
    EXPECT_FALSE(find_item(items, "99999999999999999999"));
    EXPECT_EQ(find_item(items, "+2"), 2u);  // not a number: looked up as a key, then as config:+2
    EXPECT_FALSE(find_item(items, ""));
}

TEST(SelectionKeys, TickingByReference) {
    std::vector<SelectionItem> items = {item("folder:/work"), item("config:ssh"), item("history:claude")};
    // exclude_items resolves keys only: the number " 1 " comes back unresolved and trimmed,
    // together with "gone", and only the ssh item is excluded.
    EXPECT_EQ(exclude_items(items, {"ssh", " 1 ", " gone "}), (Texts{"1", "gone"}));
    EXPECT_FALSE(items[1].included);
    EXPECT_TRUE(items[0].included);
    // This variant also takes positions, so "1" excludes the folder item; both references resolve
    // and nothing comes back.
    EXPECT_EQ(exclude_items_by_number_or_key(items, {"1", "history:claude"}), Texts{});
    // All three items are excluded at this point, and their keys are listed in item order.
    EXPECT_EQ(excluded_item_keys(items), (Texts{"folder:/work", "config:ssh", "history:claude"}));
    // Position 3 includes the history item again; the empty result means the reference resolved.
    EXPECT_EQ(set_included_by_refs(items, {"3"}, true, true), Texts{});
    EXPECT_TRUE(items[2].included);
}

TEST(SelectionItems, HistoryTotalsAndPacks) {
    std::vector<SelectionItem> items = {item("config:git")};
    items[0].files = 2;
    items[0].bytes = 10;
    items[0].pack.name = "configs/git";
    PackItem extra;
    extra.name = "repos-files/app";
    items[0].extra_packs.push_back(extra);

    HistorySet history;
    history.title = "Claude conversation history";
    history.id = "claude";
    history.item.name = "history/claude";
    history.item.warnings = {"cannot stat x: gone"};
    history.bytes = 7;
    history.files = 1;
    // The history set becomes an item keyed "history:" plus its id, named by its title, marked
    // secret and carrying the set's warnings; in this call it starts excluded.
    add_history_items(items, {history}, false);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].key, "history:claude");
    EXPECT_EQ(items[1].name, "Claude conversation history");
    EXPECT_EQ(items[1].warnings, Texts{"cannot stat x: gone"});
    EXPECT_TRUE(items[1].secret);
    EXPECT_FALSE(items[1].included);
    EXPECT_EQ(items[1].kind, SelectionItemKind::History);

    // Only included items count: the git item alone gives 1 item, 2 files and 10 bytes, and
    // including the history item adds 1 item, 1 file and 7 bytes.
    EXPECT_EQ(selection_totals(items), (SelectionTotals{1, 2, 10}));
    items[1].included = true;
    EXPECT_EQ(selection_totals(items), (SelectionTotals{2, 3, 17}));
    std::vector<std::string> names;
    // Each included item gives its main pack and then its extra packs, in item order.
    for (const auto& pack : included_pack_items(items)) names.push_back(pack.name);
    EXPECT_EQ(names, (Texts{"configs/git", "repos-files/app", "history/claude"}));

    for (auto& i : items) i.included = false;
    EXPECT_EQ(selection_totals(items), SelectionTotals{});
    EXPECT_TRUE(included_pack_items(items).empty());
}

TEST(SelectionNames, UniqueFolderAndRepositoryNames) {
    std::vector<std::string> used;
    // Names clash without regard to case, and each clash takes the next free suffix counted on the
    // base, as "src-3" shows.
    EXPECT_EQ(unique_folder_name(used, "src"), "src");
    EXPECT_EQ(unique_folder_name(used, "SRC"), "SRC-2");
    EXPECT_EQ(unique_folder_name(used, "src"), "src-3");
    // "History" and "repos" take a suffix although neither is in use yet, since they clash with
    // the names kept for top folders.
    EXPECT_EQ(unique_folder_name(used, "History"), "History-2");
    EXPECT_EQ(unique_folder_name(used, "repos"), "repos-2");
    // A blank name becomes "folder", while any other name is kept untrimmed.
    EXPECT_EQ(unique_folder_name(used, "   "), "folder");
    EXPECT_EQ(unique_folder_name(used, " x "), " x ");  // kept as given

    std::vector<std::string> repos;
    const Texts folders = {"app", "app-2"};
    // A repository name that clashes with a folder name takes "-r", then "-r2" when "-r" is taken
    // as well.
    EXPECT_EQ(unique_repo_name(repos, folders, "App"), "App-r");
    EXPECT_EQ(unique_repo_name(repos, folders, "app"), "app-r2");
    std::vector<std::string> other_repos;
    EXPECT_EQ(unique_repo_name(other_repos, {"web"}, "app"), "app");
    // other_repos already holds "app" from the call before, so this second "app" becomes "app-2",
    // although a folder already uses that name.
    EXPECT_EQ(unique_repo_name(other_repos, {"web", "app-2"}, "app"), "app-2");

    // The check ignores case and looks at the whole first path component, so "reposx" is not
    // reserved.
    EXPECT_TRUE(is_reserved_top_folder("Repos-Files/x"));
    EXPECT_FALSE(is_reserved_top_folder("reposx"));
}

TEST(SelectionNames, RepositoryFactsLine) {
    RepoFacts facts;
    facts.remote_url = "https://user:pw@example.com/r.git?x=1";
    facts.branch = "main";
    facts.head = "0123456789abcdef";
    // The remote URL loses its user info and query, and the head is cut to its first seven
    // characters.
    EXPECT_EQ(repo_facts_line(facts), "repo: https://example.com/r.git, branch main, 0123456");
    RepoFacts bare;
    bare.worktree = bare.submodules = bare.lfs = true;
    // Empty facts read as no remote, a detached branch and no commits, and each flag set is
    // appended in turn.
    EXPECT_EQ(repo_facts_line(bare),
              "repo: no remote, branch detached, no commits; worktree; has submodules; uses LFS");
    RepoFacts refused;
    refused.warnings = {"detached HEAD", std::string(dubious_ownership_warning) + ": run ..."};
    // A dubious-ownership warning takes the place of the whole facts line.
    EXPECT_EQ(repo_facts_line(refused), "repo: git refuses this repository (dubious ownership): run ...");
}

// One name per item wherever it is read, from the name it is stored under.
TEST(SelectionNames, ItemDisplayNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"configs/ssh", "SSH keys and config"},
        {"configs/extensions", "Editor extension lists (VS Code, Zed)"},
        {"configs/newer-set", "configs/newer-set"},  // a set this version does not know keeps its stored name
        {"history/claude", "Claude conversation history"},
        {"repos/alpha", "alpha"},
        {"repos-files/alpha", "alpha"},
        {"my\u00A0project", "my\u00A0project"},
        {"reposx", "reposx"},
        {"repos", "repos"},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(item_display_name(stored), shown) << stored;
    // A repository's file pack belongs to its main "repos/" pack; every other name owns itself.
    EXPECT_EQ(owning_item_name("repos-files/alpha"), "repos/alpha");
    EXPECT_EQ(owning_item_name("repos/alpha"), "repos/alpha");
    EXPECT_EQ(owning_item_name("alpha"), "alpha");
}

TEST(SelectionNames, SecretFilesAreFilesNamedLikeCredentials) {
    // The aggregate order is kind, path, size and mode, then three further fields.
    const auto file = [](std::string p) { return Entry{EntryKind::File, std::move(p), 1, 0644, 0, 0, {}}; };
    EXPECT_FALSE(holds_secret_file({file("src/main.c"), file("notes.txt")}));
    EXPECT_TRUE(holds_secret_file({file("src/main.c"), file("conf/.env.local")}));
    // A folder or link named like a credential holds nothing itself.
    EXPECT_FALSE(holds_secret_file({Entry{EntryKind::Dir, "secrets", {}, 0755, {}, {}, {}},
                                    Entry{EntryKind::Link, "id_rsa", {}, {}, {}, {}, "x"}}));
}

TEST(SelectionKeys, ChosenFoldersAreUniqueAsTheFileSystemNamesThem) {
    // All three paths fold to folders named app or App, so whether App counts apart depends on the
    // case rule of this system.
    const std::vector<fs::path> chosen = {"/work/app", "/work/./app/", "/work/App"};
    const std::vector<fs::path> apart = {"/work/app", "/work/App"};
    EXPECT_EQ(absolute_unique_folders(chosen),
              this_system_name_rules.ignore_case ? std::vector<fs::path>{"/work/app"} : apart);
}

TEST(SelectionOverlap, FilesStoredTwice) {
    auto work = item("folder:/work", SelectionItemKind::Folder, "/work");
    auto sub = item("folder:/work/sub", SelectionItemKind::Folder, "/work/sub");
    auto other = item("folder:/other", SelectionItemKind::Folder, "/other");
    auto other_case = item("folder:/Work/sub", SelectionItemKind::Folder, "/Work/sub");
    // Two folder items overlap when one source folder holds the other, and a difference in case
    // counts only where the system ignores case.
    EXPECT_TRUE(items_overlap(work, sub));
    EXPECT_FALSE(items_overlap(work, other));
    EXPECT_EQ(items_overlap(work, other_case), this_system_name_rules.ignore_case);

    // A repository the folder walk left out for being an item of its own.
    auto repo = item("repo:/work/app", SelectionItemKind::Repo, "/work/app");
    repo.pack.entries = {entry("README")};
    work.left_out_paths = {"/work/app"};
    // The repository lies under /work, but the folder's walk left that path out, so no file is
    // stored twice.
    EXPECT_FALSE(items_overlap(work, repo));

    // A captured repository's path is its capture folder.
    auto captured = item("repo:/elsewhere/lib", SelectionItemKind::Repo, "/home/me/.config/zembra/pending/repos-1/1");
    captured.pack.entries = {entry("repo.json")};
    // A captured repository's source is its capture folder, so it overlaps only a folder that
    // holds that capture folder, such as home.
    EXPECT_FALSE(items_overlap(work, captured));
    auto home = item("folder:/home/me", SelectionItemKind::Folder, "/home/me");
    EXPECT_TRUE(items_overlap(captured, home));

    // A configuration set whose files lie in a chosen folder, and one whose folder holds the chosen folder.
    auto git = item("config:git", SelectionItemKind::Config, "/home/me");
    git.pack.entries = {entry(".gitconfig")};
    auto dotfiles = item("folder:/home/me/.config", SelectionItemKind::Folder, "/home/me/.config");
    // The git config's .gitconfig lies in home, but not under the dotfiles folder, until its
    // entries also reach into .config.
    EXPECT_TRUE(items_overlap(home, git));
    EXPECT_FALSE(items_overlap(dotfiles, git));
    git.pack.entries.push_back(entry(".config", EntryKind::Dir));
    EXPECT_TRUE(items_overlap(git, dotfiles));
    EXPECT_FALSE(items_overlap(git, repo));  // neither is a folder item

    std::vector<SelectionItem> items = {work, sub, other, git, home};
    // Only other included items are reported, by name. The work folder meets only its subfolder,
    // while git meets only home.
    EXPECT_EQ(overlapping_items(items, 0), Texts{"folder:/work/sub name"});
    EXPECT_EQ(overlapping_items(items, 3), Texts{"folder:/home/me name"});
    items[1].included = false;
    EXPECT_TRUE(overlapping_items(items, 0).empty());
    // An excluded item has no overlaps itself and no longer shows up in the results of others, and
    // an index past the end gives an empty result.
    EXPECT_TRUE(overlapping_items(items, 1).empty());
    EXPECT_TRUE(overlapping_items(items, 9).empty());
}
