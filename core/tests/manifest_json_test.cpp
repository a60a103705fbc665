/*
 * Tests the manifest's JSON form. write_manifest_json turns a Manifest, plus the chunk count and
 * archive length it is given, into compact JSON text, either returned whole or handed piece by
 * piece to a callback. read_manifest_json parses that text back into an equal Manifest, filling in
 * defaults and accepting array forms and unknown fields. For bad input it reports an exact message
 * along with a line and column. ManifestJsonTally predicts how many bytes the entries and warnings
 * add to the written text.
 */
#include "zembra/manifest/manifest_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zembra::Entry;
using zembra::EntryKind;
using zembra::Item;
using zembra::Manifest;

// Builds one folder item holding one entry of each kind, with a path containing quotes and a link
// target containing a tab so that escaping is exercised, plus an empty secret config item; empty
// optionals ({}) must not appear in the written text.
Manifest sample() {
    Manifest m;
    m.created = "2025-03-09T07:05:00Z";
    m.tool = "zembra 0.1.0";
    m.source_os = "linux";
    m.archive_len = 1;  // replaced by the values given to the writer
    m.data_chunks = 1;
    // Item fields are given in the order id, kind, name, secret, size, entries, warnings, which is
    // also the order of the keys in the expected JSON below.
    Item work{"i0", "folder", "work", false, 5, {}, {"skipped directory build"}};
    work.entries.push_back(Entry{EntryKind::Dir, "src", {}, 493, {}, {}, {}});
    // Entry fields run kind, path, size, mode, mtime, off, target; the mtime of -1 checks that a
    // negative time is written as a signed number.
    work.entries.push_back(Entry{EntryKind::File, "src/a \"q\".txt", 5, 420, -1, 0, {}});
    work.entries.push_back(Entry{EntryKind::Link, "src/l", {}, {}, {}, {}, "../t\tx"});
    m.items.push_back(work);
    m.items.push_back(Item{"i1", "config", "configs/extensions", true, 0, {}, {}});
    return m;
}

// The key order follows the struct, with no spaces. The 3 and 4096 given to the writer replace the
// manifest's own 1 and 1. A folder entry carries only t, p and mode, and its mode is written as a
// plain decimal integer (493). The tab in the link target comes out as \t.
TEST(ManifestJson, WritesCompactJsonWithTheGivenCountsAndWithoutAbsentFields) {
    auto json = zembra::write_manifest_json(sample(), 3, 4096);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(
        *json,
        R"({"v":1,"created":"2025-03-09T07:05:00Z","tool":"zembra 0.1.0","source_os":"linux",)"
        R"("archive_len":4096,"data_chunks":3,"items":[)"
        R"({"id":"i0","kind":"folder","name":"work","secret":false,"size":5,"entries":[)"
        R"({"t":"d","p":"src","mode":493},)"
        R"({"t":"f","p":"src/a \"q\".txt","size":5,"mode":420,"mtime":-1,"off":0},)"
        R"({"t":"l","p":"src/l","target":"../t\tx"}],"warnings":["skipped directory build"]},)"
        R"({"id":"i1","kind":"config","name":"configs/extensions","secret":true,"size":0,"entries":[],"warnings":[]}]})");

    // Reading the written text back must give the sample once its two counts are set to what the
    // writer was given.
    auto back = zembra::read_manifest_json(*json);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    Manifest expected = sample();
    expected.archive_len = 4096;
    expected.data_chunks = 3;
    EXPECT_EQ(*back, expected);
}

// A large manifest goes out in pieces of bounded size that join to the same text, so its whole text is never held.
TEST(ManifestJson, ALargeManifestIsHandedOnInBoundedPiecesOfTheSameText) {
    Manifest m = sample();
    // There are 20000 files of 7 bytes each, with offsets 0, 7, 14 and so on, enough to make the
    // text several times larger than one piece.
    for (std::uint64_t i = 0; i < 20000; ++i)
        m.items[0].entries.push_back(Entry{EntryKind::File, "src/file" + std::to_string(i), 7, 420, 1, 7u * i, {}});
    auto whole = zembra::write_manifest_json(m, 3, 4096);
    ASSERT_TRUE(whole.has_value());
    std::string joined;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    // With a callback the text goes only to the callback, so the returned value is checked here
    // for success alone.
    auto streamed = zembra::write_manifest_json(m, 3, 4096, [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        largest = std::max(largest, piece.size());
    });
    ASSERT_TRUE(streamed.has_value());
    EXPECT_TRUE(joined == *whole);
    // The bound is 128u << 10 = 131072 bytes: every piece stays under it, and the number of pieces
    // is more than the whole size divided by it.
    EXPECT_GT(pieces, whole->size() / (128u << 10));
    EXPECT_LT(largest, 128u << 10);
}

// The tally counts exactly what the entries and warnings add to the manifest's text, escapes included.
TEST(ManifestJson, TallyCountsTheBytesOfEntriesAndWarnings) {
    Manifest m = sample();
    // A quoted warning and a raw 0x01 byte both grow when written, because each must be escaped in
    // JSON, so the tally has to count escaped lengths and not raw ones.
    m.items[1].warnings = {"a \"quoted\" one", "a\u0001control"};
    // This size is above 2^32, the mode is octal 0644, and the mtime is negative, so each is
    // written with a different number of digits.
    m.items[1].entries.push_back(Entry{EntryKind::File, "tab\there", 12345678901, 0644, -5, 17, {}});
    zembra::ManifestJsonTally tally;
    // bare keeps every item but loses its entries and warnings, so the difference between the two
    // texts is exactly what those parts contribute.
    Manifest bare = m;
    for (Item& item : bare.items) {
        // begin_item is called once for each item, before that item's warnings and entries are
        // added.
        tally.begin_item();
        for (const std::string& text : item.warnings) tally.add_warning(text);
        for (const zembra::EntryView e : item.entries) tally.add_entry(e);
        item.entries = {};
        item.warnings.clear();
    }
    EXPECT_EQ(tally.bytes(), zembra::write_manifest_json(m, 3, 4096).value().size() -
                                 zembra::write_manifest_json(bare, 3, 4096).value().size());
}

TEST(ManifestJson, TextThatIsNotUtf8FailsTheWrite) {
    Manifest m = sample();
    // 0xff can never occur in UTF-8, so the whole write fails instead of producing text.
    m.items[0].warnings.push_back("bad \xff");
    auto json = zembra::write_manifest_json(m, 0, 0);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().display().rfind("manifest json error: ", 0), 0u);
}

TEST(ManifestJson, ReadsDefaultsAndAlternativeForms) {
    // The parser accepts all of the following: version 2, the unknown "extra" field, a null size
    // read as absent, a link kind written as the object {"l":null}, and a folder entry written as
    // an array in field order. Trailing spaces and a newline are also accepted.
    auto m =
        zembra::read_manifest_json(R"({"v":2,"created":"c","tool":"t","source_os":"o","extra":[[1]],"items":[)"
                                   R"({"id":"i0","kind":"k","name":"n","entries":[)"
                                   R"({"t":"f","p":"a","size":null},{"t":{"l":null},"p":"b"},["d","c",null,493]]}]} )"
                                   "\n");
    ASSERT_TRUE(m.has_value()) << m.error().display();
    EXPECT_EQ(m->v, 2u);
    // archive_len, secret, size and warnings were all left out above and read as zero, false or
    // empty.
    EXPECT_EQ(m->archive_len, 0u);
    const Item& item = m->items.at(0);
    EXPECT_FALSE(item.secret);
    EXPECT_EQ(item.size, 0u);
    EXPECT_TRUE(item.warnings.empty());
    ASSERT_EQ(item.entries.size(), 3u);
    EXPECT_EQ(item.entries[0], (Entry{EntryKind::File, "a", {}, {}, {}, {}, {}}));
    EXPECT_EQ(item.entries[1].t, EntryKind::Link);
    EXPECT_EQ(item.entries[2], (Entry{EntryKind::Dir, "c", {}, 493, {}, {}, {}}));

    // An array of four fields (v, created, tool, source_os) is a whole manifest with no items,
    // while the three-field array further down is refused.
    auto short_array = zembra::read_manifest_json(R"([1,"c","t","o"])");
    ASSERT_TRUE(short_array.has_value());
    EXPECT_TRUE(short_array->items.empty());
}

// Every refusal must have this exact message and must also carry a line and column.
TEST(ManifestJson, RefusalsNameWhatIsWrong) {
    const std::string head = R"({"v":1,"created":"c","tool":"t","source_os":"o","items":[)";
    const std::string item = R"({"id":"i0","kind":"k","name":"n",)";
    struct Case {
        std::string text;
        std::string message;
    };
    // The cases cover a negative size, a missing path, an unknown or non-string kind, nulls where
    // a value is required, a repeated key, an item or manifest array that is too short, a
    // non-object item or manifest, and text after the closing brace.
    const std::vector<Case> cases = {
        {head + item + R"("entries":[{"t":"f","p":"a","size":-1}]}]})", "invalid value: integer `-1`, expected u64"},
        {head + item + R"("entries":[{"t":"f"}]}]})", "missing field `p`"},
        {head + item + R"("entries":[{"t":"x","p":"a"}]}]})", "unknown variant `x`, expected one of `f`, `d`, `l`"},
        {head + item + R"("entries":[{"t":5,"p":"a"}]}]})", "expected value"},
        {head + item + R"("secret":null}]})", "invalid type: null, expected a boolean"},
        {head + item + R"("entries":null}]})", "invalid type: null, expected a sequence"},
        {head + R"({"id":"i0","kind":"k","id":"i1","name":"n"}]})", "duplicate field `id`"},
        {head + R"(["i0","k"]]})", "invalid length 2, expected struct Item with 7 elements"},
        {head + R"(5]})", "invalid type: integer `5`, expected struct Item"},
        {R"({"v":1,"tool":"t","source_os":"o"})", "missing field `created`"},
        {R"([1,"c","t"])", "invalid length 3, expected struct Manifest with 7 elements"},
        {R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
        {R"({"v":1,"created":"c","tool":"t","source_os":"o"} x)", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto m = zembra::read_manifest_json(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error().message, c.message) << c.text;
        EXPECT_TRUE(m.error().line_column.has_value()) << c.text;
    }
}

}  // namespace
