/*
 * Tests for write_pack. Each test packs hand-built or walked items through an ArchiveWriter,
 * finishes the archive with the manifest JSON and often reads it back with ArchiveReader, then
 * checks entries, offsets, warnings, progress reports and errors. The call order is always create
 * the writer, run write_pack, then finish with a callback that serializes the manifest. Three file
 * systems stand in for the system one: ChangedOnceOpen makes a file's opened size differ from its
 * real size, FaultyFileSystem injects read errors after a given byte count, and CountedOpens
 * counts opens. Together they reach the packer's drop, keep and abort paths.
 */
#include "zembra/pack/pack_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <atomic>

#include "support/archive_builder.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"

namespace {

namespace fs = std::filesystem;
using zembra::Entry;
using zembra::EntryKind;
using zembra::Manifest;
using zembra::PackItem;
using zembra::test::Bytes;
using zembra::test::TempDir;
using zembra::test::write_file;

constexpr std::uint64_t MiB = 1 << 20;
// The cases below show where reading switches modes. A file whose opened size is at most this many
// bytes is read whole and dropped if it holds more. A file above it is streamed and kept, cut or
// capped with a warning.
constexpr std::uint64_t in_memory_limit = 32 * MiB;

// The manifest with data_chunks set from the finish callback, plus the finished archive bytes.
struct Packed {
    Manifest manifest;
    Bytes file;
};

// Packs the items into an archive in memory and finishes it with the manifest, as the backup does.
std::expected<Packed, zembra::PackError> pack(
    std::vector<PackItem> items, const zembra::ScanOptions& options, zembra::test::VectorWriter& out,
    const zembra::platform::FileSystem& files = zembra::platform::system_file_system()) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from void
    // functions.
    auto writer = zembra::ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    EXPECT_TRUE(writer.has_value());
    auto manifest = zembra::write_pack(std::move(items), options, *writer, files);
    // On failure the writer is left unfinished and no archive bytes are returned.
    if (!manifest) return std::unexpected(manifest.error());
    auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
        // Set before serializing, so the returned manifest equals the one stored in the archive,
        // and round-trip comparisons of whole manifests hold.
        manifest->data_chunks = chunks;
        return zembra::write_manifest_json(*manifest, chunks, len).value();
    });
    EXPECT_TRUE(done.has_value());
    return Packed{std::move(*manifest), std::move(out.bytes_)};
}

// Shorthand for tests that expect the pack to succeed, with the archive kept in a local writer.
Packed pack(std::vector<PackItem> items, const zembra::ScanOptions& options = zembra::default_scan_options()) {
    zembra::test::VectorWriter out;
    auto packed = pack(std::move(items), options, out);
    EXPECT_TRUE(packed.has_value()) << packed.error().display();
    return std::move(*packed);
}

// A size of none stands for a file the walk could not size. The packer then treats its expected
// size as 0.
Entry file_entry(std::string p, std::optional<std::uint64_t> size) {
    return Entry{EntryKind::File, std::move(p), size, 0644, 0, {}, {}};
}

PackItem hand_item(const fs::path& dir, std::string name, std::vector<Entry> entries) {
    // Builds an item without walking the folder, so the tests choose the exact entries and sizes
    // the packer expects.
    return PackItem{"folder", std::move(name), dir, zembra::EntryList(entries), {}, 0, false};
}

// A file of the given length that takes no room: reads give zeros.
void sparse_file(const fs::path& path, std::uint64_t len) {
    write_file(path, "");
    // truncate extends the empty file to len. A failing ASSERT here only returns from this helper,
    // not from the calling test.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(len)), 0);
}

TEST(PackWriter, RoundTripOfAFolderTreeThroughTheArchive) {
    TempDir dir;
    // Random bytes over 2 MiB do not compress, which is what makes the data span the three chunks
    // checked below.
    const Bytes big = zembra::test::random_bytes(2 * MiB + 12345);
    write_file(dir / "tree/big.bin", std::string(big.begin(), big.end()));
    write_file(dir / "tree/docs/readme.md", "# hello\n");
    write_file(dir / "tree/docs/empty.txt", "");
    fs::create_directories(dir / "tree/empty_folder");
    // A relative link target. It is recorded as the entry's target, not followed.
    fs::create_symlink("docs/readme.md", dir / "tree/link");
    write_file(dir / "other/notes.txt", "notes");

    auto tree = zembra::folder_item(dir / "tree", "tree", zembra::default_scan_options());
    auto other = zembra::folder_item(dir / "other", "other", zembra::default_scan_options());
    ASSERT_TRUE(tree && other);

    // Written to a real blob file and read back from it, as a backup and a local restore would.
    const auto keys = zembra::test::test_keys();
    const fs::path blob_path = dir / "backup.blob";
    Manifest packed;
    {
        auto file = zembra::BufferedFileWriter::create(blob_path);
        ASSERT_TRUE(file.has_value());
        auto writer = zembra::ArchiveWriter::create(*file, zembra::ArchiveKeys(keys));
        ASSERT_TRUE(writer.has_value());
        auto manifest = zembra::write_pack({*tree, *other}, zembra::default_scan_options(), *writer);
        ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
        packed = std::move(*manifest);
        auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
            // Needed so that the manifest read back compares equal to packed.
            packed.data_chunks = chunks;
            EXPECT_EQ(len, packed.archive_len);
            return zembra::write_manifest_json(packed, chunks, len).value();
        });
        ASSERT_TRUE(done.has_value()) << done.error().display();
        ASSERT_TRUE(file->sync().has_value());
    }

    auto blob = zembra::LocalFileBlob::open(blob_path);
    ASSERT_TRUE(blob.has_value());
    const zembra::ArchiveKeys archive_keys(keys);
    auto reader = zembra::ArchiveReader::open(*blob, archive_keys);
    ASSERT_TRUE(reader.has_value()) << reader.error().display();
    auto manifest = zembra::read_manifest_json(reader->manifest_json());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(*manifest, packed);
    EXPECT_EQ(manifest->source_os, "linux");
    EXPECT_EQ(manifest->tool, "zembra 0.1.0");
    EXPECT_EQ(manifest->data_chunks, 3u);  // incompressible data over 2 MiB
    EXPECT_EQ(reader->opened().data_chunks, 3u);

    zembra::test::CollectSink sink;
    auto read = reader->read_data(manifest->archive_len, sink);
    ASSERT_TRUE(read.has_value()) << read.error().display();

    // Every file's bytes lie at its offset; folders and links carry none.
    std::uint64_t next_off = 0;
    std::size_t files = 0;
    for (const auto& item : manifest->items) {
        const fs::path root = dir / item.name;
        for (const zembra::EntryView e : item.entries) {
            if (e.t != EntryKind::File) {
                EXPECT_FALSE(e.off.has_value()) << e.p;
                continue;
            }
            ++files;
            ASSERT_EQ(e.off, next_off) << e.p;
            const std::string content = zembra::test::read_file(root / e.p);
            EXPECT_EQ(std::string(sink.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off),
                                  sink.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off + *e.size)),
                      content)
                << e.p;
            next_off += *e.size;
        }
    }
    // big.bin, readme.md and empty.txt from tree, plus notes.txt from other.
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(manifest->archive_len, next_off);
    EXPECT_EQ(manifest->items[0].id, "i0");
    EXPECT_EQ(manifest->items[1].id, "i1");
    const auto& tree_entries = manifest->items[0].entries;
    // big.bin, docs, docs/empty.txt, docs/readme.md, empty_folder and link. In this order the
    // empty folder is fifth and the link is last.
    EXPECT_EQ(tree_entries.size(), 6u);
    EXPECT_EQ(tree_entries[5].target, "docs/readme.md");
    EXPECT_EQ(tree_entries[4].p, "empty_folder");
}

// Opens real files whose info reports a size of the test's choosing, as if each file changed right after it was
// opened: the reading then meets a file that no longer has the size it had.
class ChangedOnceOpen final : public zembra::platform::FileSystem {
public:
    // The size is fixed for every file this opens, so a test covering several sizes makes one
    // instance per case.
    explicit ChangedOnceOpen(std::uint64_t size_when_opened) : size_(size_when_opened) {}

    std::expected<std::unique_ptr<zembra::platform::File>, zembra::IoError> open(
        const fs::path& path, const zembra::platform::OpenOptions& options) const override {
        auto real = zembra::platform::system_file_system().open(path, options);
        // A failed real open is passed through, so missing or special files still fail as they
        // would without the wrapper.
        if (!real) return real;
        // Ownership of the real file moves into the wrapper. Reads still return the file's true
        // contents.
        return std::make_unique<File>(std::move(*real), size_);
    }

private:
    class File final : public zembra::platform::File {
    public:
        File(std::unique_ptr<zembra::platform::File> real, std::uint64_t size) : real_(std::move(real)), size_(size) {}
        std::expected<std::size_t, zembra::IoError> read(std::span<std::uint8_t> out) override {
            return real_->read(out);
        }
        std::expected<std::size_t, zembra::IoError> read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> out) override {
            return real_->read_at(offset, out);
        }
        std::expected<std::size_t, zembra::IoError> write(std::span<const std::uint8_t> bytes) override {
            return real_->write(bytes);
        }
        std::expected<void, zembra::IoError> sync() override { return real_->sync(); }
        // Only the size is replaced. Every other field, such as the modification time, stays as
        // the real file reports it.
        std::expected<zembra::platform::FileInfo, zembra::IoError> info() override {
            auto info = real_->info();
            if (info) info->size = size_;
            return info;
        }
        std::expected<void, zembra::IoError> truncate() override { return real_->truncate(); }
        std::expected<void, zembra::IoError> close() override { return real_->close(); }

    private:
        std::unique_ptr<zembra::platform::File> real_;
        std::uint64_t size_;
    };
    std::uint64_t size_;
};

// A file edited between the walk and the packing is packed as it is when opened, with its time then.
TEST(PackWriter, FilesChangedSinceTheWalkArePackedAsTheyAreNow) {
    TempDir dir;
    write_file(dir / "grew", "01234567890");
    write_file(dir / "shrank", "0123456");
    write_file(dir / "unsized", "x");
    // The walk says 10 bytes, but the real size is over the limit at open time. The file is
    // therefore streamed and kept at its real size.
    sparse_file(dir / "now_streamed", in_memory_limit + 1);
    // Sets a known modification time, so the test can check that the time comes from the open, not
    // from the walk.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "grew").c_str(), std::array<timespec, 2>{{{1000, 0}, {1000, 0}}}.data(), 0),
              0);

    std::vector<Entry> walked = {file_entry("grew", 10), file_entry("shrank", 10), file_entry("unsized", {}),
                                 file_entry("now_streamed", 10)};
    Packed packed = pack({hand_item(dir.path(), "n", walked)});
    const auto& item = packed.manifest.items.at(0);
    // The system file system reports true sizes at open, so no change is seen during reading and
    // no warning is raised.
    EXPECT_TRUE(item.warnings.empty());
    ASSERT_EQ(item.entries.size(), 4u);
    EXPECT_EQ(item.entries[0].size, 11u);
    EXPECT_EQ(item.entries[0].mtime, 1000);
    EXPECT_EQ(item.entries[1].size, 7u);
    EXPECT_EQ(item.entries[2].size, 1u);
    EXPECT_EQ(item.entries[3].size, in_memory_limit + 1);
    // 11 + 7 + 1 + 33554433 bytes, the sizes as found at open.
    EXPECT_EQ(packed.manifest.archive_len, 11 + 7 + 1 + in_memory_limit + 1);
}

// Files that change while they are read (after they were opened) are dropped or kept with their warnings.
TEST(PackWriter, ChangedFilesAreDroppedOrKeptWithTheirWarnings) {
    TempDir dir;
    write_file(dir / "grew", "01234567890");  // 11 bytes, walk saw 10
    write_file(dir / "shrank", "0123456");    // 7 bytes, walk saw 10
    write_file(dir / "unsized", "x");
    write_file(dir / "unsized_empty", "");
    sparse_file(dir / "at_limit", in_memory_limit + 1);
    sparse_file(dir / "streamed_grew", in_memory_limit + 2);
    write_file(dir / "streamed_shrank", "short");
    ::mkfifo((dir / "fifo").c_str(), 0600);

    struct Case {
        const char* name;
        Entry entry;
        std::optional<std::uint64_t> kept_size;  // none: dropped
        std::vector<std::string> warnings;
    };
    // Each case gives the entry as walked and either the size it is kept at or none for dropped.
    // It also lists the warnings added after the walk's own. For example, at_limit really holds
    // limit+1 bytes. With its opened size reported as exactly the limit it is read in memory and
    // dropped. Reported as limit+1 it is streamed and kept.
    const std::vector<Case> cases = {
        {"in memory, grew",
         file_entry("grew", 10),
         {},
         {"dropped grew: size changed during read (expected 10 bytes, read 11+)"}},
        {"in memory, shrank",
         file_entry("shrank", 10),
         {},
         {"dropped shrank: size changed during read (expected 10 bytes, read 7)"}},
        {"no size, content",
         file_entry("unsized", {}),
         {},
         {"dropped unsized: size changed during read (expected 0 bytes, read 1+)"}},
        {"no size, empty", file_entry("unsized_empty", {}), 0, {}},
        {"vanished", file_entry("gone", 3), {}, {"unreadable file gone: No such file or directory"}},
        {"special file", file_entry("fifo", 0), {}, {"unreadable file fifo: not a regular file"}},
        {"32 MiB is read in memory",
         file_entry("at_limit", in_memory_limit),
         {},
         {"dropped at_limit: size changed during read (expected 33554432 bytes, read 33554433+)"}},
        {"over 32 MiB is streamed", file_entry("at_limit", in_memory_limit + 1), in_memory_limit + 1, {}},
        {"streamed, grew",
         file_entry("streamed_grew", in_memory_limit + 1),
         in_memory_limit + 1,
         {"streamed_grew: changed while being read, captured first 33554433 bytes"}},
        {"streamed, shrank",
         file_entry("streamed_shrank", in_memory_limit + 1),
         5,
         {"streamed_shrank: partial capture (5 of 33554433 bytes)"}},
    };
    // Each case packs a single-entry item, so the kept file always starts at offset 0 and
    // archive_len equals its size.
    for (const Case& c : cases) {
        PackItem item = hand_item(dir.path(), "n", {c.entry});
        // The walk's warnings must stay first, with the packer's appended after them.
        item.warnings = {"from the walk"};
        int reports = 0;
        auto options = zembra::default_scan_options();
        options.progress = [&](const zembra::PackProgress&) { ++reports; };
        // The opened size equals the walked size, so nothing looks changed at open. Any difference
        // is found only while reading.
        const ChangedOnceOpen files(c.entry.size.value_or(0));
        zembra::test::VectorWriter stream;
        auto result = pack({item}, options, stream, files);
        ASSERT_TRUE(result.has_value()) << c.name;
        const Packed& packed = *result;
        const auto& out = packed.manifest.items.at(0);
        std::vector<std::string> expected_warnings{"from the walk"};
        expected_warnings.insert(expected_warnings.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(out.warnings, expected_warnings) << c.name;
        if (c.kept_size) {
            ASSERT_EQ(out.entries.size(), 1u) << c.name;
            EXPECT_EQ(out.entries[0].size, c.kept_size) << c.name;
            EXPECT_EQ(out.entries[0].off, 0u) << c.name;
            EXPECT_EQ(out.size, *c.kept_size) << c.name;
        } else {
            EXPECT_TRUE(out.entries.empty()) << c.name;
            EXPECT_EQ(out.size, 0u) << c.name;
        }
        EXPECT_EQ(packed.manifest.archive_len, c.kept_size.value_or(0)) << c.name;
        // Every opened file reports at least its end; one that could not be opened reports nothing.
        if (c.entry.p == "gone" || c.entry.p == "fifo")
            EXPECT_EQ(reports, 0) << c.name;
        else
            EXPECT_GE(reports, 1) << c.name;
    }
}

TEST(PackWriter, ReadErrorsDropAFileHeldInMemoryAndCutAStreamedOne) {
    TempDir dir;
    write_file(dir / "small", "0123456789");
    sparse_file(dir / "large", in_memory_limit + 1);
    zembra::test::FaultyFileSystem files;
    // The last field is the number of bytes read before the error. Here small fails after 4 of its
    // 10 bytes and large after 1 MiB.
    files.add({zembra::test::FaultyFileSystem::Call::Read, "small", EIO, 4});
    files.add({zembra::test::FaultyFileSystem::Call::Read, "large", EIO, MiB});
    const std::string eio = zembra::IoError::from_errno(EIO).display();

    zembra::test::VectorWriter out;
    auto packed =
        pack({hand_item(dir.path(), "n", {file_entry("large", in_memory_limit + 1), file_entry("small", 10)})},
             zembra::default_scan_options(), out, files);
    ASSERT_TRUE(packed.has_value()) << packed.error().display();
    const auto& item = packed->manifest.items.at(0);
    // Warnings follow entry order. The streamed file keeps the 1048576 bytes already written,
    // while the in-memory file is dropped entirely.
    EXPECT_EQ(item.warnings, (std::vector<std::string>{
                                 "large: partial capture (1048576 of 33554433 bytes): read error: " + eio,
                                 "dropped small: read error: " + eio,
                             }));
    ASSERT_EQ(item.entries.size(), 1u);
    EXPECT_EQ(item.entries[0].p, "large");
    EXPECT_EQ(item.entries[0].size, MiB);
    EXPECT_EQ(packed->manifest.archive_len, MiB);
}

TEST(PackWriter, OffsetsTileTheStreamAcrossItemsAndProgressCountsKeptFiles) {
    TempDir dir;
    write_file(dir / "a", "aaa");
    write_file(dir / "b", "bbbbb");
    sparse_file(dir / "large", in_memory_limit + 3 * MiB);
    fs::create_directories(dir / "sub");

    std::vector<PackItem> items;
    // missing cannot be opened and is dropped, so item 0 keeps one entry and adds 3 bytes to the
    // stream.
    items.push_back(hand_item(dir.path(), "first", {file_entry("a", 3), file_entry("missing", 1)}));
    // Folders and links keep their entries but add no bytes, so the item's size is 0.
    items.push_back(hand_item(
        dir.path(), "only folders",
        {Entry{EntryKind::Dir, "sub", {}, 0755, {}, {}, {}}, Entry{EntryKind::Link, "l", {}, {}, {}, {}, "x"}}));
    items.push_back(hand_item(dir.path(), "empty", {}));
    items.push_back(
        hand_item(dir.path(), "last", {file_entry("large", in_memory_limit + 3 * MiB), file_entry("b", 5)}));
    // The kind is carried into the manifest as given.
    items.back().kind = "repo";

    std::vector<zembra::PackProgress> reports;
    auto options = zembra::default_scan_options();
    options.progress = [&](const zembra::PackProgress& p) { reports.push_back(p); };
    Packed packed = pack(std::move(items), options);
    const auto& m = packed.manifest;

    ASSERT_EQ(m.items.size(), 4u);
    EXPECT_EQ(m.items[2].id, "i2");
    EXPECT_EQ(m.items[3].kind, "repo");
    EXPECT_EQ(m.items[0].entries.size(), 1u);
    EXPECT_EQ(m.items[1].entries.size(), 2u);
    EXPECT_EQ(m.items[1].size, 0u);
    EXPECT_TRUE(m.items[2].entries.empty());
    // large follows a's 3 bytes directly. The dropped file, the folder-only item and the empty
    // item leave no gap.
    EXPECT_EQ(m.items[3].entries[0].off, 3u);
    EXPECT_EQ(m.items[3].entries[1].off, 3 + in_memory_limit + 3 * MiB);
    // 3 + 36700160 + 5 = 36700168 bytes.
    EXPECT_EQ(m.archive_len, 3 + in_memory_limit + 3 * MiB + 5);
    EXPECT_EQ(m.data_chunks, packed.manifest.data_chunks);

    // "a" in memory: bytes_done stays until it is kept. "large" streamed: bytes_done grows with every piece.
    ASSERT_GE(reports.size(), 4u);
    // Report paths join the item name and the entry path.
    EXPECT_EQ(reports[0].path, "first/a");
    EXPECT_EQ(reports[0].bytes_done, 0u);
    EXPECT_EQ(reports[1].bytes_done, 3u);
    EXPECT_EQ(reports[1].files_done, 1u);
    EXPECT_EQ(reports[2].path, "last/large");
    // Streamed pieces advance bytes_done 1 MiB at a time on top of the 3 bytes already kept.
    EXPECT_EQ(reports[2].bytes_done, 3 + MiB);
    EXPECT_EQ(reports[3].bytes_done, 3 + 2 * MiB);
    EXPECT_EQ(reports.back().path, "last/b");
    // Three kept files: a, large and b. The dropped file is not counted.
    EXPECT_EQ(reports.back().files_done, 3u);
    EXPECT_EQ(reports.back().bytes_done, m.archive_len);
}

// Opens files as the system does and counts the opens.
class CountedOpens final : public zembra::platform::FileSystem {
public:
    // Both open paths are counted, so opens made through a directory handle are not missed.
    std::expected<std::unique_ptr<zembra::platform::File>, zembra::IoError> open(
        const fs::path& path, const zembra::platform::OpenOptions& options) const override {
        ++opens;
        return zembra::platform::system_file_system().open(path, options);
    }
    std::expected<std::unique_ptr<zembra::platform::File>, zembra::IoError> open_in(
        const zembra::platform::Directory& dir, const fs::path& relative,
        const zembra::platform::OpenOptions& options) const override {
        ++opens;
        return zembra::platform::system_file_system().open_in(dir, relative, options);
    }

    // mutable because the overrides are const. atomic so that opens from more than one thread are
    // counted without a data race.
    mutable std::atomic<std::size_t> opens = 0;
};

// A manifest past the format's limit is refused as soon as its entries pass it, before the files still to come are
// read. The names are long so that few entries reach the limit.
TEST(PackWriter, AManifestPastTheLimitIsRefusedBeforeTheRemainingFilesAreRead) {
    constexpr std::size_t later_files = 600;
    TempDir dir;
    std::vector<Entry> later;
    for (std::size_t i = 0; i < later_files; ++i) {
        const std::string name = fmt::format("f{:04}", i);
        write_file(dir / name, "x");
        later.push_back(file_entry(name, 1));
    }
    std::vector<Entry> folders;
    // 1100 names of 65536 characters each, 72089600 bytes in all, which puts the manifest past its
    // limit while the first item is handled.
    for (std::size_t i = 0; i < 1100; ++i)
        folders.push_back(Entry{EntryKind::Dir, fmt::format("{:0>65536}", i), {}, 0755, {}, {}, {}});
    std::vector<PackItem> items;
    items.push_back(hand_item(dir.path(), "names", std::move(folders)));
    items.push_back(hand_item(dir.path(), "later", std::move(later)));
    CountedOpens files;
    zembra::test::VectorWriter out;
    auto packed = pack(std::move(items), zembra::default_scan_options(), out, files);
    ASSERT_FALSE(packed.has_value());
    // The error comes before the second item's files are all read, which the open count checks
    // below.
    EXPECT_EQ(packed.error().display(), "io error: data exceeds the allowed size: manifest");
    // The read-ahead may have opened some of them, never all.
    EXPECT_LT(files.opens.load(), later_files);
}

TEST(PackWriter, CancelStopsBeforeTheNextRead) {
    TempDir dir;
    // Over the limit, so the file is streamed and progress is reported piece by piece.
    sparse_file(dir / "large", in_memory_limit + 20 * MiB);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    int reports = 0;
    auto options = zembra::default_scan_options();
    options.cancel = flag;
    options.progress = [&](const zembra::PackProgress&) {
        // The flag is raised from inside the tenth report. The pack must notice it before reading
        // another piece.
        if (++reports == 10) flag->store(true);
    };
    zembra::test::VectorWriter out;
    auto packed = pack({hand_item(dir.path(), "n", {file_entry("large", in_memory_limit + 20 * MiB)})}, options, out);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error().display(), "cancelled");
    // Exactly ten reports: no piece is read, and none reported, after the flag is set.
    EXPECT_EQ(reports, 10);
}

TEST(PackWriter, AFailedWriteEndsThePack) {
    TempDir dir;
    const Bytes data = zembra::test::random_bytes(3 * MiB);
    write_file(dir / "f", std::string(data.begin(), data.end()));
    zembra::test::VectorWriter out;
    // Random data does not compress, so the output passes 1 MiB while the 3 MiB file is written.
    // The writer's failure then ends the pack instead of becoming a warning.
    out.fail_after = MiB;
    auto packed =
        pack({hand_item(dir.path(), "n", {file_entry("f", data.size())})}, zembra::default_scan_options(), out);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error().display(), "io error: disk full");
}

}  // namespace
