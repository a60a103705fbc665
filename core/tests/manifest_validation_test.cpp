/*
 * Tests validate_manifest_for_staging, which checks a parsed manifest against the stream's chunk
 * count (always 1 here) and the name rules of a target system. Faults that make the backup
 * inconsistent or unsafe refuse the whole manifest, with an error that names the item and path.
 * Names the target cannot store, unsafe link targets and spellings of .git only skip an entry or a
 * whole item. The result then lists notes with reasons, the skipped (item id, path) pairs, and a
 * skip_set of (item index, entry index) pairs. Skipped files still keep their place in the data
 * stream.
 */
#include "zembra/restore/manifest_validation.hpp"

#include "support/manifest_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace zembra {
namespace {

Entry file(std::string p, std::optional<std::uint64_t> size) { return test::file_entry(std::move(p), size); }
Entry dir(std::string p) { return test::dir_entry(std::move(p)); }
Entry link(std::string p, std::optional<std::string> target) {
    return test::link_entry(std::move(p), std::move(target));
}
using test::change_entry;
using test::item;
// The cases below depend on this: file entries with a size are laid end to end from offset 0, and
// archive_len equals their total size.
Manifest tiled(std::vector<Item> items) { return test::tiled_manifest(std::move(items)); }

// Every path refused for a spelling of .git gets this exact reason; for a whole item, the reason
// is prefixed with "item skipped: ".
constexpr std::string_view dotgit = "'.git' component: git would read it as a repository's own files";

// Turns either outcome into one comparable string, "accepted" or the error's display text. It uses
// a chunk count of 1 and Windows rules unless told otherwise.
std::string rejection(const Manifest& m, const NameRules& rules = windows_name_rules) {
    const auto result = validate_manifest_for_staging(m, 1, rules);
    return result ? "accepted" : result.error().display();
}

}  // namespace

// gtest uses this to print StageNote values in failure messages. It sits in namespace zembra so
// that argument-dependent lookup finds it.
void PrintTo(const StageNote& n, std::ostream* os) { *os << n.item << "/" << n.path << ": " << n.reason; }

namespace {

TEST(ManifestValidation, EmptyManifestIsAccepted) {
    const auto result = validate_manifest_for_staging(tiled({}), 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->notes.empty());
    EXPECT_TRUE(result->skipped.empty());
    EXPECT_TRUE(result->skip_set.empty());
}

// Entries that cannot be staged on Windows are skipped with a note; the rest of the backup is accepted.
TEST(ManifestValidation, SkipsEntriesThatCannotBeStaged) {
    // notes lists the expected notes in order, all for item "i0". skipped holds indices into
    // entries, and these build both the expected skipped pairs and the skip_set.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<StageNote> notes;  // item "i0"
        std::vector<std::size_t> skipped;
    };
    // On Windows rules, names are compared case-insensitively, so "A/b" lies under the file "a". A
    // file that sits under any file ancestor names that ancestor. A folder may come after a file
    // that already implied it. Files with names Windows refuses are skipped, but their 3 and 2
    // bytes still count in the stream. A bad name outranks an unsafe target, and an unsafe target
    // outranks an earlier collision. Links with safe targets are only noted. ".Git", "GIT~1" and a
    // link named ".git" are refused, while ".gitignore" is kept.
    const std::vector<Case> cases{
        {"a file under a file", {file("a", 1), file("a/b", 1)}, {{"i0", "a/b", "lies under file \"a\""}}, {1}},
        {"a deeper file ancestor wins",
         {file("a", 1), dir("A/b"), file("a/b", 1), file("a/b/c", 1)},
         {{"i0", "A/b", "lies under file \"a\""},
          {"i0", "a/b", "lies under file \"a\""},
          {"i0", "a/b/c", "lies under file \"a\""}},
         {1, 2, 3}},
        {"case-insensitive collision",
         {file("A/b", 1), file("a", 1)},
         {{"i0", "a", "case-insensitive collision with \"A\""}},
         {1}},
        {"a folder makes an implicit folder explicit", {file("x/y", 1), dir("x")}, {}, {}},
        {"a file where a folder is needed",
         {file("x/y", 1), file("x", 1)},
         {{"i0", "x", "file where a directory is needed"}},
         {1}},
        {"names Windows cannot store still take their bytes",
         {file("dot.", 3), file("co:lon", 2), file("ok", 1)},
         {{"i0", "dot.", "name ends with '.' or space (not allowed on Windows)"},
          {"i0", "co:lon", "character not allowed on Windows in name"}},
         {0, 1}},
        {"a link that climbs out",
         {link("l", "../x/y/../../z")},
         {{"i0", "l", "link not restored: unsafe target"}},
         {0}},
        {"links inside the item are noted, not skipped",
         {dir("d"), link("d/l", "./sub//f/"), link("m", "d\\f")},
         {{"i0", "d/l", "symlink not restored in staging (target ./sub//f/)"},
          {"i0", "m", "symlink not restored in staging (target d\\f)"}},
         {}},
        {"unsafe link targets",
         {link("a", std::nullopt), link("b", ""), link("c", "/etc"), link("d", "\\\\srv\\x"), link("e", "C:x"),
          link("f", "x\\..\\..\\y"), link("g", std::string("x\0y", 3))},
         {{"i0", "a", "link not restored: unsafe target"},
          {"i0", "b", "link not restored: unsafe target"},
          {"i0", "c", "link not restored: unsafe target"},
          {"i0", "d", "link not restored: unsafe target"},
          {"i0", "e", "link not restored: unsafe target"},
          {"i0", "f", "link not restored: unsafe target"},
          {"i0", "g", "link not restored: unsafe target"}},
         {0, 1, 2, 3, 4, 5, 6}},
        {"a bad name outranks an unsafe target",
         {link("con", "/x")},
         {{"i0", "con", "reserved Windows device name"}},
         {0}},
        {"an unsafe target outranks an earlier reason",
         {file("f", 1), link("F", "/x")},
         {{"i0", "F", "link not restored: unsafe target"}},
         {1}},
        {"paths through a spelling of .git",
         {dir("p/.git"), file("p/.git/config", 2), file("q/.Git/HEAD", 1), file("GIT~1/config", 1), link(".git", "p"),
          file("ok", 1), file(".gitignore", 1)},
         {{"i0", "p/.git", std::string(dotgit)},
          {"i0", "p/.git/config", std::string(dotgit)},
          {"i0", "q/.Git/HEAD", std::string(dotgit)},
          {"i0", "GIT~1/config", std::string(dotgit)},
          {"i0", ".git", std::string(dotgit)}},
         {0, 1, 2, 3, 4}},
        {"final sigma folds like sigma",
         {file("ΣΑΣ", 1), file("σας", 1)},
         {{"i0", "σας", "case-insensitive collision with \"ΣΑΣ\""}},
         {1}},
    };
    // Each case is a single item "i0" checked against Windows rules. The unsafe targets include a
    // missing target, an empty one, an absolute path, a UNC share, a drive-relative path, a climb
    // written with backslashes, and an embedded NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = validate_manifest_for_staging(tiled({item("i0", "f", c.entries)}), 1, windows_name_rules);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->notes, c.notes);
        std::vector<std::pair<std::string, std::string>> skipped;
        std::set<std::pair<std::size_t, std::size_t>> skip_set;
        for (auto j : c.skipped) {
            skipped.emplace_back("i0", c.entries[j].p);
            skip_set.emplace(0, j);
        }
        EXPECT_EQ(result->skipped, skipped);
        EXPECT_EQ(result->skip_set, skip_set);
    }
}

// On Linux the names are held to what Linux can store, and letter case tells them apart.
TEST(ManifestValidation, LinuxRulesKeepNamesWindowsCannotStore) {
    // 256 bytes is one more than the 255 allowed on Linux.
    const std::string long_name(256, 'x');
    // Under Linux rules, "aux.txt", "dot.", and both "A/b" and "a" are kept, since case tells them
    // apart. Item names containing colons are kept, and "notes: 2024" and "Notes: 2024" do not
    // collide.
    Manifest m = tiled({item("i0", "notes: 2024", {file("aux.txt", 1), file("dot.", 1), file("A/b", 1), file("a", 1)}),
                        item("i1", "web:app", {file(long_name, 2), file("ok", 1)}), item("i2", "Notes: 2024", {})});
    const auto result = validate_manifest_for_staging(m, 1, linux_name_rules);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::vector<StageNote> notes{{"i1", long_name, "name longer than 255 bytes (not allowed on Linux)"}};
    EXPECT_EQ(result->notes, notes);
    // Only the long file name in item 1, its first entry, is skipped.
    EXPECT_EQ(result->skip_set, (std::set<std::pair<std::size_t, std::size_t>>{{1, 0}}));

    // Nested item names are refused under Linux too, and this message has no "(case-insensitive)"
    // suffix.
    EXPECT_EQ(rejection(tiled({item("i0", "configs/vscode", {}), item("i1", "configs", {})}), linux_name_rules),
              "invalid manifest: item names of i1 and i0 are equal or nested");
    // An item whose name Linux cannot store is skipped with a note, not refused, so the check
    // still reports "accepted".
    EXPECT_EQ(rejection(tiled({item("i0", long_name, {file("f", 0)})}), linux_name_rules), "accepted");
    EXPECT_EQ(validate_manifest_for_staging(tiled({item("i0", long_name, {})}), 1, linux_name_rules)->notes,
              (std::vector<StageNote>{{"i0", long_name, "item skipped: name not valid on Linux"}}));
}

// git would take what is written below a spelling of ".git" for a repository's own files (settings that run
// programs): whatever the system, no such path is staged, and an item named so is skipped whole.
TEST(ManifestValidation, NothingIsStagedThroughASpellingOfDotGit) {
    // The item named "work/.git" is skipped whole. In "work", ".git " with a trailing space,
    // "git~1" and ".GIT" are each skipped while "src/main.c" is kept, and this happens even under
    // Linux rules.
    Manifest m = tiled({item("i0", "work/.git", {file("config", 3)}),
                        item("i1", "work",
                             {file(".git /config", 1), file("src/git~1/hooks/pre-commit", 1),
                              link("src/.GIT", "../elsewhere"), file("src/main.c", 1)})});
    const auto result = validate_manifest_for_staging(m, 1, linux_name_rules);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::vector<StageNote> notes{{"i0", "work/.git", fmt::format("item skipped: {}", dotgit)},
                                       {"i1", ".git /config", std::string(dotgit)},
                                       {"i1", "src/git~1/hooks/pre-commit", std::string(dotgit)},
                                       {"i1", "src/.GIT", std::string(dotgit)}};
    EXPECT_EQ(result->notes, notes);
    EXPECT_EQ(result->skip_set, (std::set<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(ManifestValidation, ItemWithAWindowsReservedNameIsSkippedWhole) {
    // Both reserved names are skipped whole, and the case-only difference between them is not
    // refused as equal names. All entries of those items go into skipped and skip_set, while item
    // "a" is untouched.
    Manifest m = tiled({item("i0", "a", {file("x", 1)}), item("i1", "configs/AUX", {dir("d"), file("d/f", 2)}),
                        item("i2", "configs/aux", {file("y", 1)})});
    const auto result = validate_manifest_for_staging(m, 1, windows_name_rules);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::vector<StageNote> notes{{"i1", "configs/AUX", "item skipped: name not valid on Windows"},
                                       {"i2", "configs/aux", "item skipped: name not valid on Windows"}};
    EXPECT_EQ(result->notes, notes);
    const std::vector<std::pair<std::string, std::string>> skipped{{"i1", "d"}, {"i1", "d/f"}, {"i2", "y"}};
    EXPECT_EQ(result->skipped, skipped);
    const std::set<std::pair<std::size_t, std::size_t>> skip_set{{1, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(result->skip_set, skip_set);

    // Its files still hold their place in the data stream.
    change_entry(m.items[1].entries, 1, [](Entry& e) { e.off = 0; });
    // Item i0's file "x" takes byte 0, and folder "d" takes none, so "d/f" must start at 1 even
    // though its item is skipped.
    EXPECT_EQ(rejection(m), "invalid manifest: file entry \"d/f\" of item i1 has off 0 but the stream position is 1");
}

TEST(ManifestValidation, RejectsInconsistentOrUnsafeManifests) {
    struct Case {
        const char* what;
        Manifest manifest;
        std::string error;
    };
    // Copies the manifest, applies one change to it, and returns the copy, so each case starts
    // from a valid manifest.
    auto with = [](Manifest m, auto change) {
        change(m);
        return m;
    };
    const auto one = [](std::vector<Entry> entries) { return tiled({item("i0", "n", std::move(entries))}); };
    // 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits; the error shows the full
    // value. Item ids must be single components and must not spell .git, and two ids are
    // duplicates if they differ only in case. An unsafe path is refused even inside an item
    // skipped for its reserved name. A link with an unsafe target is skipped, yet it still blocks
    // "l/d".
    const std::vector<Case> cases{
        {"version", with(tiled({}), [](Manifest& m) { m.v = 2; }), "invalid manifest: unsupported manifest version 2"},
        {"chunk count", with(tiled({}), [](Manifest& m) { m.data_chunks = 4294967297; }),
         "invalid manifest: manifest data_chunks 4294967297 does not match the stream's 1"},
        {"id with a slash", tiled({item("i/0", "n", {})}),
         "unsafe path in item i/0: \"i/0\": item id is not a single path component"},
        {"id with a colon", tiled({item("c:", "n", {})}),
         "unsafe path in item c:: \"c:\": item id contains a backslash or ':'"},
        {"id that climbs", tiled({item("..", "n", {})}), "unsafe path in item ..: \"..\": '..' component"},
        {"reserved id", tiled({item("nul", "n", {})}),
         "unsafe path in item nul: \"nul\": reserved Windows device name"},
        {"id that spells .git", tiled({item(".GIT", "n", {})}),
         "unsafe path in item .GIT: \".GIT\": item id is a spelling of .git"},
        {"ids equal but for case", tiled({item("i0", "a", {}), item("I0", "b", {})}),
         "invalid manifest: duplicate item id \"I0\""},
        {"absolute item name", tiled({item("i0", "/etc", {})}), "unsafe path in item i0: \"/etc\": absolute path"},
        {"nested item names", tiled({item("i0", "configs/vscode", {}), item("i1", "CONFIGS", {})}),
         "invalid manifest: item names of i1 and i0 are equal or nested (case-insensitive)"},
        {"entry that climbs, in a skipped item", tiled({item("i0", "aux", {file("../x", 0)})}),
         "unsafe path in item i0: \"../x\": '..' component"},
        {"file without off",
         with(one({file("f", 1)}),
              [](Manifest& m) { change_entry(m.items[0].entries, 0, [](Entry& e) { e.off.reset(); }); }),
         "invalid manifest: file entry \"f\" of item i0 lacks size or off"},
        {"file without size",
         with(one({file("f\n", std::nullopt)}),
              [](Manifest& m) { change_entry(m.items[0].entries, 0, [](Entry& e) { e.off = 0; }); }),
         "invalid manifest: file entry \"f\\n\" of item i0 lacks size or off"},
        {"offset out of order",
         with(one({file("a", 1), file("b", 1)}),
              [](Manifest& m) {
                  // Swaps the offsets of the two one-byte files, so "a" claims 1 while the stream
                  // is at 0.
                  const auto first = m.items[0].entries[0].off;
                  change_entry(m.items[0].entries, 0, [&](Entry& e) { e.off = m.items[0].entries[1].off; });
                  change_entry(m.items[0].entries, 1, [&](Entry& e) { e.off = first; });
              }),
         "invalid manifest: file entry \"a\" of item i0 has off 1 but the stream position is 0"},
        {"sizes overflow",
         with(one({file("a", 1), file("b", UINT64_MAX)}),
              [](Manifest& m) { change_entry(m.items[0].entries, 1, [](Entry& e) { e.off = 1; }); }),
         "invalid manifest: archive size overflows"},
        {"archive_len too long", with(one({file("a", 5)}), [](Manifest& m) { m.archive_len = 6; }),
         "invalid manifest: archive_len 6 does not equal the total size of file entries 5"},
        {"entry under a link", one({link("l", "x"), file("l/f", 1)}),
         "colliding paths in item i0: \"l/f\": lies under link \"l\""},
        {"entry under a skipped link", one({link("L", "../out"), dir("l/d")}),
         "colliding paths in item i0: \"l/d\": lies under link \"L\""},
        {"link over an implicit folder", one({file("x/y", 1), link("x", "z")}),
         "colliding paths in item i0: \"x\": a link with entries beneath it"},
        {"two folders of one path", one({dir("d"), dir("d")}), "colliding paths in item i0: \"d\": duplicate entry"},
        {"two links of one path", one({link("l", "/bad"), link("l", "ok")}),
         "colliding paths in item i0: \"l\": duplicate entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rejection(c.manifest), c.error);
    }
}

TEST(ManifestValidation, ItemNamesThatOnlyShareAPrefixAreAccepted) {
    // "configs/vscode2" only shares a prefix with "configs/vscode" and is not beneath it.
    EXPECT_EQ(rejection(tiled({item("i0", "configs/vscode", {}), item("i1", "configs/vscode2", {})})), "accepted");
}

}  // namespace
}  // namespace zembra
