/*
 * Tests how restore reads editor extension lists from a staged backup. read_extension_lists takes
 * vscode.txt and zed.txt from the item named configs/extensions, and read_list_file reads a single
 * such file. Problems come back as notes rather than errors. A missing item or a missing file
 * gives empty lists.
 */
#include "zembra/restore/extension_restore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fifo.hpp"
#include "support/staged_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Texts = std::vector<std::string>;

struct ExtensionListsTest : ::testing::Test {
    test::StagedFixture fixture;

    // The staged "configs/extensions" item with the given files.
    fs::path item_folder() {
        // The extensions item is added after a work item, so it is the last in the manifest. Its
        // folder is the staging folder joined with that item's id.
        fixture.item("work").file("a", "a").item("configs/extensions");
        return fixture.staged().staging_dir / fixture.staged().manifest.items.back().id;
    }
};

TEST_F(ExtensionListsTest, WithoutTheItemThereIsNothingToDo) {
    // A vscode.txt under another item is not read, because only the configs/extensions item
    // counts.
    fixture.item("work").file("vscode.txt", "ms-python.python\n");
    const ExtensionLists lists = read_extension_lists(fixture.staged());
    EXPECT_TRUE(lists.vscode.empty() && lists.zed.empty() && lists.notes.empty() && lists.vscode_versions.empty());
}

// Lines are trimmed of spaces and CR, and blank lines are skipped. Ids compare without regard to
// case, so MS-PYTHON.python is a repeat and the first spelling keeps its version 2024.1.0. nodot
// and "bad id@1" make the 2 dropped VS Code entries. In zed.txt the repeated html is dropped
// without a note, while -bad counts as 1.
TEST_F(ExtensionListsTest, ReadsIdsOnceInFileOrderWithTheFirstVersion) {
    const fs::path folder = item_folder();
    test::write_file(folder / "vscode.txt",
                     "  ms-python.Python@2024.1.0 \r\n\nMS-PYTHON.python@9.9.9\nnodot\nGitHub.copilot\r\nbad id@1\n");
    test::write_file(folder / "zed.txt", "html\nhtml\n-bad\nCatppuccin\r\n");
    const ExtensionLists lists = read_extension_lists(fixture.staged());
    EXPECT_THAT(lists.vscode, ElementsAre("ms-python.Python", "GitHub.copilot"));
    EXPECT_EQ(lists.vscode_versions, (std::map<std::string, std::string>{{"ms-python.Python", "2024.1.0"}}));
    EXPECT_THAT(lists.zed, ElementsAre("html", "Catppuccin"));
    EXPECT_THAT(lists.notes,
                ElementsAre("2 VS Code extension entries were not valid publisher.name ids and were dropped",
                            "1 Zed extension entries had unexpected names and were dropped"));
}

// Each limit is exceeded by one. The oversized vscode.txt is skipped whole, while zed.txt keeps
// its first 2000 names, n0 to n1999.
TEST_F(ExtensionListsTest, LimitsAreNotedPerFile) {
    const fs::path folder = item_folder();
    std::string names;
    for (int i = 0; i < 2001; ++i) names += fmt::format("n{}\n", i);
    test::write_file(folder / "zed.txt", names);
    test::write_file(folder / "vscode.txt", std::string(1048577, 'a'));
    ExtensionLists lists = read_extension_lists(fixture.staged());
    EXPECT_EQ(lists.zed.size(), 2000u);
    EXPECT_EQ(lists.zed.back(), "n1999");
    EXPECT_THAT(lists.notes, ElementsAre("vscode.txt: larger than 1 MiB, ignored",
                                         "zed.txt: more than 2000 lines, the rest was ignored"));

    // Exactly 1 MiB, and exactly 2000 lines, pass without a note.
    std::string big = "a.b\n";
    // Padding with spaces makes the file exactly 1048576 bytes while it still holds one id.
    big += std::string(1048576 - big.size(), ' ');
    test::write_file(folder / "vscode.txt", big);
    names.clear();
    for (int i = 0; i < 2000; ++i) names += fmt::format("n{}\n", i);
    test::write_file(folder / "zed.txt", names);
    lists = read_extension_lists(fixture.staged());
    EXPECT_THAT(lists.vscode, ElementsAre("a.b"));
    EXPECT_TRUE(lists.notes.empty());
}

// A folder, a symlink to a readable list outside, and a FIFO each take the list's place and are
// each refused with one note. The FIFO case checks that opening does not wait for a writer, and
// the link case checks that nothing outside is read.
TEST_F(ExtensionListsTest, RefusesEveryFileThatIsNotRegularWithoutFollowingOrBlocking) {
    test::TempDir outside;
    test::write_file(outside / "list.txt", "ms-python.python\n");
    const fs::path folder = item_folder();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"link", [&](const fs::path& p) { fs::create_symlink(outside / "list.txt", p); }},
        {"fifo", [](const fs::path& p) { test::make_fifo(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case made, because each kind needs the path to be free.
        fs::remove_all(folder / "vscode.txt");
        c.make(folder / "vscode.txt");
        std::vector<std::string> notes;
        std::vector<std::string> lines;
        EXPECT_TRUE(test::returns_without_blocking_on(
            folder / "vscode.txt", [&] { lines = read_list_file(folder / "vscode.txt", "vscode.txt", notes); }));
        EXPECT_TRUE(lines.empty());
        EXPECT_THAT(notes, ElementsAre("vscode.txt: not a regular file, ignored"));
    }
    // A missing file is no problem.
    std::vector<std::string> notes;
    EXPECT_TRUE(read_list_file(folder / "zed.txt", "zed.txt", notes).empty());
    EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace zembra
