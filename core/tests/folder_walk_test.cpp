#include "zembra/pack/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zembra::Entry;
using zembra::EntryKind;
using zembra::PackError;
using zembra::PackItem;
using zembra::test::TempDir;
using zembra::test::write_file;

// "d a", "f a/b.txt 5", "l x -> y": one line per entry, to compare whole items at a glance.
std::vector<std::string> describe(const PackItem& item) {
    std::vector<std::string> out;
    for (const zembra::EntryView view : item.entries) {
        const Entry e = view.to_entry();
        switch (e.t) {
            case EntryKind::Dir: out.push_back("d " + e.p); break;
            // A file with no size prints as 0 and a link with no target as "?", so a missing field
            // still shows up in the comparison.
            case EntryKind::File: out.push_back("f " + e.p + " " + std::to_string(e.size.value_or(0))); break;
            case EntryKind::Link: out.push_back("l " + e.p + " -> " + e.target.value_or("?")); break;
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(FolderItem, WalksTheTreeRecordingLinksAndSkippingExcludedFolders) {
    TempDir dir;
    write_file(dir / "src/main.c", "int main;");
    ::chmod((dir / "src/main.c").c_str(), 0751);  // its own bits are recorded, executable ones too
    write_file(dir / "node_modules/pkg/index.js", "x");
    write_file(dir / "Node_Modules/kept.txt", "yes");
    write_file(dir / ".git/HEAD", "ref");
    fs::create_directories(dir / "empty");
    fs::create_symlink("src/main.c", dir / "to_file");
    fs::create_symlink("src", dir / "to_dir");
    // The backslash in this target comes back as a forward slash, as the expected "../elsewhere"
    // shows.
    fs::create_symlink("..\\elsewhere", dir / "backslash");
    ::mkfifo((dir / "pipe").c_str(), 0600);

    auto item = zembra::folder_item(dir.path(), "work", zembra::default_scan_options());
    ASSERT_TRUE(item.has_value()) << item.error().display();
    // Node_Modules with a capital is kept while node_modules is skipped, .git is walked like any
    // folder, the fifo is listed as an empty file, and links are recorded, not followed.
    EXPECT_EQ(describe(*item), (Lines{"d .git", "f .git/HEAD 3", "d Node_Modules", "f Node_Modules/kept.txt 3",
                                      "l backslash -> ../elsewhere", "d empty", "f pipe 0", "d src", "f src/main.c 9",
                                      "l to_dir -> src", "l to_file -> src/main.c"}));
    EXPECT_EQ(item->warnings, Lines{"skipped directory node_modules"});
    EXPECT_EQ(item->kind, "folder");
    EXPECT_EQ(item->name, "work");
    EXPECT_EQ(item->source_dir, dir.path());
    // 3 bytes of HEAD, 3 of kept.txt and 9 of main.c make 15; links and the fifo add nothing.
    EXPECT_EQ(item->size, 15u);
    EXPECT_FALSE(item->secret);

    // In sorted order, index 8 is src/main.c, index 0 is the .git folder and index 4 is the
    // backslash link, which carries no mode.
    const zembra::EntryView file = item->entries[8];
    EXPECT_EQ(file.mode, 0751u);
    EXPECT_TRUE(file.mtime.has_value());
    EXPECT_FALSE(file.off.has_value());
    EXPECT_EQ(item->entries[0].mode, 0755u);
    EXPECT_FALSE(item->entries[4].mode.has_value());
}

TEST(FolderItem, ItemFolderMustBeAPlainFolder) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directories(dir / "real");
    fs::create_symlink("real", dir / "link");
    fs::create_directories(dir / "empty");
    const auto options = zembra::default_scan_options();

    auto file = zembra::folder_item(dir / "file", "f", options);
    ASSERT_FALSE(file.has_value());
    // A link to a folder is refused just like a file, since the root itself must be a directory.
    EXPECT_EQ(file.error().display(), "not a directory: " + (dir / "file").string());
    auto link = zembra::folder_item(dir / "link", "l", options);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().display(), "not a directory: " + (dir / "link").string());
    auto missing = zembra::folder_item(dir / "missing", "m", options);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "io error: No such file or directory");

    // An empty folder gives no entries at all, not even one for itself.
    auto empty = zembra::folder_item(dir / "empty", "e", options);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_TRUE(empty->warnings.empty());
    EXPECT_EQ(empty->size, 0u);
}

TEST(FolderItem, SeparateRepositoriesAreSkippedAsTheFileSystemNamesThem) {
    TempDir dir;
    write_file(dir / "work/app/main.c", "x");
    write_file(dir / "work/App/notes.txt", "y");  // a plain folder beside the repository, named apart by case
    auto options = zembra::default_scan_options();
    // The empty path matches nothing. Only work/app, spelled as the file system names it, is
    // skipped, so work/App with its file stays.
    options.separate_repo_paths = {dir.path() / "work" / "app", fs::path()};

    auto item = zembra::folder_item(dir.path(), "home", options);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(describe(*item), (Lines{"d work", "d work/App", "f work/App/notes.txt 1"}));
    EXPECT_EQ(item->warnings, Lines{"skipped work/app (stored as a separate repo item)"});
}

TEST(FolderItem, WarningsAreSortedByBytesWithoutRepeats) {
    TempDir dir;
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "a/build");
    fs::create_directories(dir / "dist");
    write_file(dir /
                   "bad\xff"
                   "name",
               "x");

    auto item = zembra::folder_item(dir.path(), "work", zembra::default_scan_options());
    ASSERT_TRUE(item.has_value());
    // Warnings sort by bytes, so "a/build" comes before "build". The non-UTF-8 name is left out of
    // the entries and reported with the replacement character in place of the bad byte, "." naming
    // the root.
    EXPECT_EQ(item->warnings, (Lines{"skipped directory a/build", "skipped directory build", "skipped directory dist",
                                     "skipped non-UTF-8 name in .: bad\xEF\xBF\xBDname"}));
}

TEST(FolderItem, TimesBefore1970TruncateTowardZero) {
    TempDir dir;
    write_file(dir / "old", "x");
    write_file(dir / "new", "x");
    const struct timespec before[2] = {{0, UTIME_OMIT}, {-2, 500000000}};  // 1.5 s before 1970
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old").c_str(), before, 0), 0);
    const struct timespec after[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new").c_str(), after, 0), 0);

    auto item = zembra::folder_item(dir.path(), "t", zembra::default_scan_options());
    ASSERT_TRUE(item.has_value());
    // Path order puts new first, and its nanoseconds are dropped. For old, -2 s plus 0.5 s is -1.5
    // s, which truncates toward zero to -1, not down to -2.
    EXPECT_EQ(item->entries[0].mtime, 1700000000);
    EXPECT_EQ(item->entries[1].mtime, -1);
}

// Folders are listed side by side: a wide and deep tree comes out whole, in path order, with every folder's
// warnings, however the listing was shared out.
TEST(FolderItem, WideTreeComesOutWholeAndInOrder) {
    TempDir dir;
    Lines expected;
    Lines warnings;
    // Each of 24 top folders holds three subfolders with files of 1, 2 and 3 bytes, plus a build
    // folder that is skipped.
    for (int i = 0; i < 24; ++i) {
        const std::string top = "t" + std::to_string(100 + i);
        expected.push_back("d " + top);
        for (int j = 0; j < 3; ++j) {
            const std::string sub = top + "/s" + std::to_string(j);
            write_file(dir / sub / "f.txt", std::string(static_cast<std::size_t>(j + 1), 'x'));
            expected.push_back("d " + sub);
            expected.push_back("f " + sub + "/f.txt " + std::to_string(j + 1));
        }
        write_file(dir / top / "build/skipped.o", "o");
        warnings.push_back("skipped directory " + top + "/build");
    }
    // Expected lines are sorted by path alone, past the "d " or "f " prefix, to match the walk's
    // order.
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });

    auto item = zembra::folder_item(dir.path(), "wide", zembra::default_scan_options());
    ASSERT_TRUE(item.has_value()) << item.error().display();
    EXPECT_EQ(describe(*item), expected);
    // The warnings are built from t100 to t123, which is already their byte order.
    EXPECT_EQ(item->warnings, warnings);
    // 24 × (1 + 2 + 3) = 144 bytes; the skipped .o files do not count.
    EXPECT_EQ(item->size, 24u * (1 + 2 + 3));
}

TEST(FolderItem, CancelFlagEndsTheWalk) {
    TempDir dir;
    write_file(dir / "a/b.txt", "x");
    auto options = zembra::default_scan_options();
    // A flag already raised makes both walks fail with "cancelled".
    auto flag = std::make_shared<std::atomic<bool>>(true);
    options.cancel = flag;
    auto item = zembra::folder_item(dir.path(), "t", options);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().display(), "cancelled");

    auto chosen = zembra::collect_folder_entries(dir.path(), Lines{"a/b.txt"}, "c", "config", false, options);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().display(), "cancelled");
}

// Raised by the signal that the watch below sends; it lives as long as the program, as a late signal may come.
std::atomic<bool> source_opened{false};

// The flag set while the walk is under way, as the job's cancel command does: it is raised the moment the walk
// opens the source folder, and the hundreds of folders left are never all listed.
TEST(FolderItem, CancelPartWayThroughTheWalkEndsIt) {
    TempDir dir;
    for (int i = 0; i < 100; ++i) {
        fs::create_directory(dir / std::to_string(i));
        for (int j = 0; j < 10; ++j) fs::create_directory(dir / std::to_string(i) / std::to_string(j));
    }
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_OPEN), 0);
    // The open's event signals this thread, which runs the handler before the walk goes on: no other thread has to
    // be given a processor in time to raise the flag, however loaded the machine.
    source_opened = false;
    struct sigaction on_open {};
    // A lambda without captures converts to the plain function pointer sa_handler needs, and it
    // only stores to the global atomic.
    on_open.sa_handler = [](int) { source_opened = true; };
    sigemptyset(&on_open.sa_mask);
    ASSERT_EQ(::sigaction(SIGIO, &on_open, nullptr), 0);
    // F_OWNER_TID aims the signal at the thread running the walk rather than at the process.
    const f_owner_ex owner{F_OWNER_TID, ::gettid()};
    ASSERT_EQ(::fcntl(watch, F_SETOWN_EX, &owner), 0);
    // F_SETFL replaces the status flags, so O_NONBLOCK is given again beside O_ASYNC, which turns
    // signalling on.
    ASSERT_EQ(::fcntl(watch, F_SETFL, O_ASYNC | O_NONBLOCK), 0);
    // An aliasing shared_ptr with an empty owner points at the global without owning it, so
    // dropping options frees nothing.
    const auto flag = std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &source_opened);

    auto options = zembra::default_scan_options();
    options.cancel = flag;
    auto item = zembra::folder_item(dir.path(), "t", options);
    ::close(watch);
    ::signal(SIGIO, SIG_IGN);
    // The raised flag shows the open happened, so the cancel came part way through the walk rather
    // than before it.
    ASSERT_TRUE(flag->load());
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().display(), "cancelled");
}

TEST(CollectFolderEntries, ChosenPathsAndSubtrees) {
    TempDir dir;
    write_file(dir / "a/b/c.txt", "c");
    write_file(dir / "a/b/d.txt", "dd");
    write_file(dir / "a/e/f.txt", "fff");
    write_file(dir / "node_modules/x.json", "{}");
    write_file(dir / "real/in.txt", "i");
    fs::create_symlink("real", dir / "lnk");
    fs::create_symlink("a", dir / "alink");

    struct Case {
        const char* name;
        Lines paths;
        Lines entries;
        Lines warnings;
    };
    const std::vector<Case> cases = {
        {"two files in one folder", {"a/b/c.txt", "a/b/d.txt"}, {"d a", "d a/b", "f a/b/c.txt 1", "f a/b/d.txt 2"}, {}},
        {"a subtree", {"a/**"}, {"d a", "d a/b", "f a/b/c.txt 1", "f a/b/d.txt 2", "d a/e", "f a/e/f.txt 3"}, {}},
        {"a folder without the subtree mark", {"a"}, {}, {}},
        {"the folder decides before its subtree", {"a", "a/**"}, {}, {}},
        {"below a link", {"lnk/in.txt"}, {}, {"not backed up: lnk/in.txt is below a symbolic link"}},
        {"a link as subtree", {"alink/**"}, {"l alink -> a"}, {}},
        {"missing paths", {"missing/x.txt", "a/missing.txt", "a/b/c.txt/deeper"}, {}, {}},
        {"below an excluded folder",
         {"node_modules/x.json"},
         {"f node_modules/x.json 2"},
         {"skipped directory node_modules"}},
        {"slashes name the same path", {"/a/b/c.txt/", "a/b/c.txt"}, {"d a", "d a/b", "f a/b/c.txt 1"}, {}},
        {"a subtree that is a file", {"a/b/c.txt/**"}, {}, {}},
        {"names that are not plain", {"../outside", "a/./b/c.txt", "a//b/c.txt", "/", "/**"}, {}, {}},
    };
    for (const Case& c : cases) {
        // The kind and secret arguments reach the item unchanged, which each case checks.
        auto item = zembra::collect_folder_entries(dir.path(), c.paths, "configs/x", "config", true,
                                                   zembra::default_scan_options());
        ASSERT_TRUE(item.has_value()) << c.name;
        EXPECT_EQ(describe(*item), c.entries) << c.name;
        EXPECT_EQ(item->warnings, c.warnings) << c.name;
        EXPECT_EQ(item->kind, "config");
        EXPECT_TRUE(item->secret);
    }
}

}  // namespace
