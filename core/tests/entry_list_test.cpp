#include "zembra/manifest/entry_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zembra {
namespace {

Entry file(std::string p, std::uint64_t size) { return Entry{EntryKind::File, std::move(p), size, 0644, -3, {}, {}}; }

std::vector<Entry> entries_of(const EntryList& list) {
    std::vector<Entry> out;
    for (const EntryView e : list) out.push_back(e.to_entry());
    return out;
}

// Each field comes back as it went in, whether it is set or not (an empty text and zero included).
TEST(EntryList, HoldsEveryFieldSetOrNot) {
    const std::vector<Entry> entries = {
        {EntryKind::File, "a/b.txt", 5, 0644, -1, 7, {}},
        {EntryKind::Dir, "a", {}, 0755, {}, {}, {}},
        {EntryKind::Link, "a/l", {}, {}, {}, {}, "../t"},
        {EntryKind::Link, "a/empty", {}, {}, {}, {}, ""},
        {EntryKind::File, "", 0, 0, 0, 0, {}},
        {EntryKind::File, "no numbers", {}, {}, {}, {}, {}},
    };
    const EntryList list(entries);
    EXPECT_EQ(entries_of(list), entries);
    EXPECT_EQ(list, EntryList(entries));
    EXPECT_NE(list, (EntryList{entries[0]}));
}

// Setting the numbers of an entry leaves every other entry and its texts alone; new texts replace the old.
TEST(EntryList, SetChangesOneEntry) {
    EntryList list{file("a", 1), file("b", 2), Entry{EntryKind::Link, "l", {}, {}, {}, {}, "t"}};
    const char* const texts = list[1].p.data();

    EntryView b = list[1];
    b.off = 9;
    b.size.reset();
    list.set(1, b);
    EXPECT_EQ(list[1].p.data(), texts);
    EXPECT_EQ(list[1].to_entry(), (Entry{EntryKind::File, "b", {}, 0644, -3, 9, {}}));

    list.set(2, Entry{EntryKind::Link, "l", {}, {}, {}, {}, "elsewhere"});
    list.set(0, file("renamed", 1));
    EXPECT_EQ(entries_of(list), (std::vector<Entry>{file("renamed", 1), list[1].to_entry(),
                                                    Entry{EntryKind::Link, "l", {}, {}, {}, {}, "elsewhere"}}));
}

// An entry of the list itself can be added to it, though its texts move as the list grows.
TEST(EntryList, TakesItsOwnEntries) {
    EntryList list{Entry{EntryKind::Link, "a long path of a link, longer than any small string", {}, {}, {}, {}, "t"}};
    for (int i = 0; i < 10; ++i) list.push_back(list[0]);
    for (const EntryView e : list) EXPECT_EQ(e, list[0]);
}

// Sorted by path in bytes; of equal paths the first added stays, whatever the order they came in (enough of them
// that the sort cannot keep their order by chance).
TEST(EntryList, SortByPathKeepsTheFirstOfEqualPaths) {
    EntryList list;
    for (std::uint64_t i = 0; i < 60; ++i) list.push_back(file(std::string(1, "bBa"[i % 3]), i));
    list.push_back(file("a.txt", 60));
    list.sort_by_path();
    EXPECT_EQ(entries_of(list), (std::vector<Entry>{file("B", 1), file("a", 2), file("a.txt", 60), file("b", 0)}));
}

// Entries copied over others and the list cut short keep what they held.
TEST(EntryList, CopyEntryAndTruncate) {
    EntryList list{file("a", 1), file("b", 2), file("c", 3)};
    list.copy_entry(2, 0);
    list.truncate(2);
    EXPECT_EQ(entries_of(list), (std::vector<Entry>{file("c", 3), file("b", 2)}));
}

}  // namespace
}  // namespace zembra
