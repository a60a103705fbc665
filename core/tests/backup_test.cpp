/*
 * Checks update_safety_warnings and pack_pending_blob. The comparison matches stored and fresh
 * manifest items by name, then counts added, changed and removed files. It warns about lost items,
 * a new backup with no files, and a size under one fifth of the stored one, and it adds notes for
 * items whose stored form moved. The pack tests check that the blob reads back with the manifest
 * pack_pending_blob returns, and that failures come back with the right PackError kind.
 */
#include "zembra/backup/backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/blob_source.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"

namespace zembra {
namespace {

using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A file entry with mode 0644, size 1 and mtime 0 unless given, so only the fields a test names
// can differ.
Entry file(std::string p, std::uint64_t size = 1, std::int64_t mtime = 0) {
    return Entry{EntryKind::File, std::move(p), size, 0644, mtime, 0, {}};
}

// A folder entry carries no size and no mtime.
Entry folder(std::string p) { return Entry{EntryKind::Dir, std::move(p), {}, 0755, {}, {}, {}}; }

Item item(std::string name, std::vector<Entry> entries) {
    Item out;
    out.kind = "folder";
    out.name = std::move(name);
    out.entries = EntryList(entries);
    return out;
}

// Both manifests default to the same archive_len, so the size warning stays out of tests that are
// not about it.
Manifest manifest(std::vector<Item> items, std::uint64_t archive_len = 1000) {
    Manifest m;
    m.items = std::move(items);
    m.archive_len = archive_len;
    return m;
}

// Only files count: folder d becoming e changes no count, which leaves 2 added, 1 changed and 3
// removed.
TEST(UpdateSafetyWarnings, CountsFilesPerMatchedItem) {
    const Manifest stored = manifest({
        item("work", {file("a"), file("b", 1, 5), file("moved"), folder("d")}),
        item("gone", {file("x"), file("y")}),
    });
    const Manifest fresh = manifest({
        item("work", {file("a"), file("b", 1, 6), file("moved-to"), folder("e")}),
        item("new", {file("z")}),
    });
    const UpdateComparison c = update_safety_warnings(stored, fresh);
    EXPECT_EQ(c.added, 2u);    // moved-to, z
    EXPECT_EQ(c.changed, 1u);  // b: same size, another mtime
    EXPECT_EQ(c.removed, 3u);  // moved, x, y
    EXPECT_THAT(c.warnings, ElementsAre("the new backup lacks item(s) the stored one has: gone"));
}

// A size present on one side and absent on the other counts as a change.
TEST(UpdateSafetyWarnings, AbsentAndPresentFactsDiffer) {
    Entry no_size = file("a");
    no_size.size.reset();
    const UpdateComparison c =
        update_safety_warnings(manifest({item("w", {no_size})}), manifest({item("w", {file("a")})}));
    EXPECT_EQ(c.changed, 1u);
}

// A fresh manifest holding only folders, or no items at all, gets the no-files warning.
TEST(UpdateSafetyWarnings, WarnsWhenTheNewBackupHoldsNoFiles) {
    const UpdateComparison c =
        update_safety_warnings(manifest({item("w", {file("a")})}), manifest({item("w", {folder("d")})}));
    EXPECT_THAT(c.warnings, ElementsAre("the new backup contains no files"));
    EXPECT_THAT(update_safety_warnings(manifest({}), manifest({})).warnings,
                ElementsAre("the new backup contains no files"));
}

TEST(UpdateSafetyWarnings, SizeWarningBelowOneFifth) {
    constexpr std::uint64_t mib = 1048576;
    struct Case {
        std::uint64_t stored;
        std::uint64_t fresh;
        const char* warning;
    };
    // 20 MiB is exactly one fifth and does not warn; 104858 bytes less (about 0.1 MiB) does, and
    // shows as 19.9 MiB.
    const Case cases[] = {
        {100 * mib, 20 * mib, nullptr},
        {100 * mib, 20 * mib - 104858, "the new backup (19.9 MiB) is under 20% of the stored one (100.0 MiB)"},
        {0, 0, nullptr},
        {UINT64_MAX, UINT64_MAX / 4, nullptr},  // five times the new size overflows: never a warning
    };
    for (const auto& c : cases) {
        const auto comparison = update_safety_warnings(manifest({item("w", {file("a")})}, c.stored),
                                                       manifest({item("w", {file("a")})}, c.fresh));
        if (c.warning == nullptr) {
            EXPECT_THAT(comparison.warnings, IsEmpty()) << c.stored << " " << c.fresh;
        } else {
            EXPECT_THAT(comparison.warnings, ElementsAre(c.warning));
        }
    }
}

// repos-files/app without its fresh twin yields the raw-files note, and work reappearing as
// repos/work yields the git note. configs/extensions yields the extension-list note. Items that
// are lost are named by display name, with the tab escaped.
TEST(UpdateSafetyWarnings, ExplainsItemsThatMovedAndWarnsAboutLostOnes) {
    const Manifest stored = manifest({
        item("repos/app", {file("repo.json")}),
        item("repos-files/app", {file("raw")}),
        item("work", {file("w")}),
        item("configs/extensions", {file("list")}),
        item("history/claude", {file("h")}),
        item("repos/old", {file("repo.json")}),
        item("odd\tname", {file("o")}),
    });
    const Manifest fresh = manifest({
        item("repos/app", {file("repo.json")}),
        item("repos/work", {file("repo.json")}),
    });
    const UpdateComparison c = update_safety_warnings(stored, fresh);
    EXPECT_THAT(c.notes, ElementsAre("The stored backup has an extension list that this update will drop.",
                                     "The raw files of app are no longer stored (nothing in that repository needs "
                                     "a raw copy now).",
                                     "work is now captured as a git repository."));
    EXPECT_THAT(c.warnings,
                ElementsAre("the new backup lacks item(s) the stored one has: Claude conversation history, old, "
                            "odd\\u{9}name",
                            "the stored backup includes conversation history: tick it again to keep it"));
}

class PackBlobTest : public ::testing::Test {
protected:
    TempDir dir;
    DerivedKeys keys;

    // Fixed, distinct key bytes make the packed blob readable back with the same keys.
    PackBlobTest() {
        for (std::size_t i = 0; i < 32; ++i) {
            keys.data_key.data()[i] = static_cast<std::uint8_t>(i);
            keys.manifest_key.data()[i] = static_cast<std::uint8_t>(100 + i);
        }
        write_file(dir / "src" / "a.txt", "alpha");
        // 5 + 3000 file bytes give the archive_len of 3005 checked below.
        write_file(dir / "src" / "sub" / "b.txt", std::string(3000, 'b'));
    }

    std::vector<PackItem> items() {
        auto walked = folder_item(dir / "src", "work", default_scan_options());
        EXPECT_TRUE(walked);
        std::vector<PackItem> out;
        out.push_back(std::move(*walked));
        return out;
    }
};

TEST_F(PackBlobTest, BlobReadsBackWithTheReturnedManifest) {
    const auto blob = dir / "x.blob";
    auto packed = pack_pending_blob(blob, items(), default_scan_options(), keys);
    ASSERT_TRUE(packed) << packed.error().display();
    // The size reported in PackedBlob matches the file on disk.
    EXPECT_EQ(packed->size, std::filesystem::file_size(blob));
    EXPECT_EQ(packed->manifest.archive_len, 3005u);
    EXPECT_EQ(packed->manifest.data_chunks, 1u);

    auto source = LocalFileBlob::open(blob);
    ASSERT_TRUE(source);
    const ArchiveKeys archive_keys(keys);
    auto reader = ArchiveReader::open(*source, archive_keys);
    ASSERT_TRUE(reader) << reader.error().display();
    auto stored = read_manifest_json(reader->manifest_json());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, packed->manifest);
}

TEST_F(PackBlobTest, FailuresAreReportedAsPackErrors) {
    // A missing parent folder for the blob fails as an Io error.
    auto missing_folder = pack_pending_blob(dir / "no" / "x.blob", items(), default_scan_options(), keys);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().kind, PackError::Kind::Io);

    ScanOptions cancelled = default_scan_options();
    // A cancel flag that is set before packing starts gives the Cancelled kind.
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = pack_pending_blob(dir / "y.blob", items(), cancelled, keys);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, PackError::Kind::Cancelled);
}

}  // namespace
}  // namespace zembra
