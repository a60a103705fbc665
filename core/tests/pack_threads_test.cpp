// The pack's threads: files read ahead, zstd's workers and the sealing thread, at their failure and cancel edges.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "support/archive_builder.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/pack_writer.hpp"

namespace {

namespace fs = std::filesystem;
using zembra::Entry;
using zembra::EntryKind;
using zembra::PackItem;
using zembra::test::Bytes;
using zembra::test::TempDir;

constexpr std::size_t MiB = 1 << 20;

// Files named f0000, f0001, ... of the given sizes, distinct and partly compressible, and the item of them.
PackItem files_of_sizes(const fs::path& dir, const std::vector<std::size_t>& sizes) {
    PackItem item{"folder", "many", dir, {}, {}, 0, false};
    const Bytes noise = zembra::test::random_bytes(std::ranges::max(sizes) / 2 + 1);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t size = sizes[i];
        std::string p = fmt::format("f{:04}", i);
        std::string content = fmt::format("{:>16}", i);
        content.append(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(size / 2));
        content.resize(size, static_cast<char>('a' + i % 26));
        zembra::test::write_file(dir / p, content);
        item.entries.push_back(Entry{EntryKind::File, std::move(p), size, 0644, 0, {}, {}});
    }
    return item;
}

PackItem many_files(const fs::path& dir, std::size_t count, std::size_t size) {
    return files_of_sizes(dir, std::vector<std::size_t>(count, size));
}

struct Packed {
    std::expected<zembra::Manifest, zembra::PackError> manifest;
    Bytes archive;  // finished, when the pack succeeded
};

Packed pack(std::vector<PackItem> items, const zembra::ScanOptions& options, zembra::test::VectorWriter& out,
            const zembra::platform::FileSystem& files = zembra::platform::system_file_system()) {
    auto writer = zembra::ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    EXPECT_TRUE(writer.has_value());
    Packed run{zembra::write_pack(std::move(items), options, *writer, files), {}};
    if (!run.manifest) return run;  // the writer is abandoned unfinished, its threads stopped
    auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
        return zembra::write_manifest_json(*run.manifest, chunks, len).value();
    });
    EXPECT_TRUE(done.has_value()) << done.error().display();
    run.archive = std::move(out.bytes_);
    return run;
}

Bytes read_back(const Bytes& archive, std::uint64_t len) {
    zembra::test::MemoryBlob blob(archive);
    const zembra::ArchiveKeys keys(zembra::test::test_keys());
    auto reader = zembra::ArchiveReader::open(blob, keys);
    EXPECT_TRUE(reader.has_value()) << reader.error().display();
    zembra::test::CollectSink sink;
    auto read = reader->read_data(len, sink);
    EXPECT_TRUE(read.has_value()) << read.error().display();
    return std::move(sink.bytes_);
}

TEST(PackThreads, ReadErrorsAmongFilesReadAheadKeepTheOrderAndTheOtherFiles) {
    TempDir dir;
    PackItem item = many_files(dir.path(), 300, 20000);
    zembra::test::FaultyFileSystem files;
    std::vector<std::string> expected_warnings;
    const std::string eio = zembra::IoError::from_errno(EIO).display();
    for (std::size_t i = 5; i < 300; i += 37) {
        files.add({zembra::test::FaultyFileSystem::Call::Read, fmt::format("f{:04}", i), EIO, 1000});
        expected_warnings.push_back(fmt::format("dropped f{:04}: read error: {}", i, eio));
    }
    // A link where the walk saw a file is not followed.
    fs::create_symlink("f0001", dir / "link");
    item.entries.push_back(Entry{EntryKind::File, "link", 20000, 0644, 0, {}, {}});
    expected_warnings.push_back("unreadable file link: not a regular file");
    // A second item whose folder is gone: each of its files meets its own error.
    PackItem gone{"folder", "gone", dir / "missing", {Entry{EntryKind::File, "x", 1, 0644, 0, {}, {}}}, {}, 0, false};

    zembra::test::VectorWriter out;
    Packed run = pack({item, gone}, zembra::default_scan_options(), out, files);
    ASSERT_TRUE(run.manifest.has_value()) << run.manifest.error().display();
    const auto& packed = run.manifest->items.at(0);
    EXPECT_EQ(packed.warnings, expected_warnings);
    EXPECT_EQ(packed.entries.size(), 301 - expected_warnings.size());
    EXPECT_EQ(run.manifest->items.at(1).warnings,
              std::vector<std::string>{"unreadable file x: " + zembra::IoError::from_errno(ENOENT).display()});

    const Bytes data = read_back(run.archive, run.manifest->archive_len);
    ASSERT_EQ(data.size(), run.manifest->archive_len);
    for (const zembra::EntryView e : packed.entries) {
        const std::string want = zembra::test::read_file(dir / e.p);
        ASSERT_EQ(std::string(data.begin() + static_cast<std::ptrdiff_t>(*e.off),
                              data.begin() + static_cast<std::ptrdiff_t>(*e.off + *e.size)),
                  want)
            << e.p;
    }
}

// Read-ahead passes both of its bounds here: more small files than it holds at once, a run of large ones whose
// bytes outgrow what it may hold, and a file that fits only once nothing else is held, so readers sleep for room of
// each kind and must be woken for each.
TEST(PackThreads, FilesOfEverySizeComeOutWholeAndInOrder) {
    TempDir dir;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < 1500; ++i) sizes.push_back(i % 7 == 0 ? 0 : 100 + i % 900);
    sizes.insert(sizes.begin() + 300, 12, 3 * MiB);
    sizes.insert(sizes.begin() + 900, 32 * MiB - 1);  // the whole-read limit, and with its end byte the budget
    sizes.insert(sizes.begin() + 1200, 33 * MiB);     // streamed
    PackItem item = files_of_sizes(dir.path(), sizes);

    zembra::test::VectorWriter out;
    Packed run = pack({item}, zembra::default_scan_options(), out);
    ASSERT_TRUE(run.manifest.has_value()) << run.manifest.error().display();
    const auto& packed = run.manifest->items.at(0);
    EXPECT_TRUE(packed.warnings.empty());
    ASSERT_EQ(packed.entries.size(), sizes.size());
    const Bytes data = read_back(run.archive, run.manifest->archive_len);
    ASSERT_EQ(data.size(), run.manifest->archive_len);
    std::uint64_t off = 0;
    for (const zembra::EntryView e : packed.entries) {
        ASSERT_EQ(*e.off, off) << e.p;
        off += *e.size;
        ASSERT_EQ(std::string(data.begin() + static_cast<std::ptrdiff_t>(*e.off),
                              data.begin() + static_cast<std::ptrdiff_t>(*e.off + *e.size)),
                  zembra::test::read_file(dir / e.p))
            << e.p;
    }
}

TEST(PackThreads, CancelWhileFilesAreReadAheadEndsThePack) {
    TempDir dir;
    PackItem item = many_files(dir.path(), 400, 30000);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::size_t reports = 0;
    std::size_t reports_at_cancel = 0;
    auto options = zembra::default_scan_options();
    options.cancel = flag;
    options.progress = [&](const zembra::PackProgress& p) {
        ++reports;
        if (p.files_done == 50 && !flag->load()) {
            flag->store(true);
            reports_at_cancel = reports;
        }
    };
    zembra::test::VectorWriter out;
    Packed run = pack({item}, options, out);
    ASSERT_FALSE(run.manifest.has_value());
    EXPECT_EQ(run.manifest.error().display(), "cancelled");
    // Nothing is reported once the flag is seen: the file after the 50th is never started.
    EXPECT_EQ(reports, reports_at_cancel);
}

TEST(PackThreads, AFailingOutputEndsThePackWhileReadersWaitForRoom) {
    TempDir dir;
    // 48 MiB of whole reads, more than the read-ahead may hold: readers wait for room when the output fails.
    PackItem item = many_files(dir.path(), 48, MiB);
    for (std::size_t fail_after : {std::size_t{0}, 3 * MiB}) {
        zembra::test::VectorWriter out;
        out.fail_after = fail_after + 32;  // the header passes
        Packed run = pack({item}, zembra::default_scan_options(), out);
        ASSERT_FALSE(run.manifest.has_value()) << fail_after;
        EXPECT_EQ(run.manifest.error().display(), "io error: disk full") << fail_after;
    }
}

TEST(PackThreads, ManyCompressionJobsAndFlushesReadBackByteForByte) {
    // Several zstd jobs of compressible and random data, flushed in the middle, still one valid stream.
    Bytes data;
    const Bytes noise = zembra::test::random_bytes(3 * MiB);
    for (std::size_t round = 0; round < 4; ++round) {
        for (std::size_t i = 0; data.size() < (round * 2 + 1) * 3 * MiB; ++i) {
            const std::string line = fmt::format("line {} of round {}\n", i, round);
            data.insert(data.end(), line.begin(), line.end());
        }
        data.insert(data.end(), noise.begin(), noise.end());
    }
    zembra::test::VectorWriter out;
    auto writer = zembra::ArchiveWriter::create(out, zembra::ArchiveKeys(zembra::test::test_keys()));
    ASSERT_TRUE(writer.has_value());
    for (std::size_t at = 0; at < data.size(); at += 700001) {
        auto piece = std::span(data).subspan(at, std::min<std::size_t>(700001, data.size() - at));
        ASSERT_TRUE(writer->write(piece).has_value());
        if (at % (7 * 700001) == 0) {
            ASSERT_TRUE(writer->flush().has_value());
        }
    }
    auto done = std::move(*writer).finish([](std::uint32_t, std::uint64_t) { return std::string("{}"); });
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_back(out.bytes_, data.size()), data);
}

}  // namespace
