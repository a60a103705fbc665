#include "zembra/restore/staging_folder_sink.hpp"

#include "archive/archive_format.hpp"
#include "support/archive_builder.hpp"
#include "support/faulty_files.hpp"
#include "support/manifest_fixture.hpp"
#include "support/memory_io.hpp"
#include "support/temp_dir.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zembra {
namespace {

namespace fs = std::filesystem;

Entry entry(EntryKind t, std::string p, std::optional<std::uint64_t> size = std::nullopt) {
    if (t == EntryKind::File) return test::file_entry(std::move(p), size);
    if (t == EntryKind::Link) return test::link_entry(std::move(p), "elsewhere");
    return test::dir_entry(std::move(p));
}
using test::item;
Manifest tiled(std::vector<Item> items) { return test::tiled_manifest(std::move(items)); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the whole stream in pieces of `piece` bytes and finishes: the first failure, from a write or (a writer's
// that came later) from finish.
std::expected<void, IoError> stage_all(StagingFolderSink& sink, std::string_view stream, std::size_t piece = 262144) {
    for (std::size_t at = 0; at < stream.size(); at += piece)
        if (auto wrote = staging_sink_write_all(sink, bytes_of(stream.substr(at, piece))); !wrote) return wrote;
    return sink.finish();
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class StagingFolderSinkTest : public testing::Test {
protected:
    // Item i0: a folder, an empty file, a file under a skipped file, a link and two files around a skipped one;
    // item i1 is skipped whole (its name cannot be stored on Windows) but its file is in the stream.
    Manifest manifest = tiled({
        item("i0", "work",
             {entry(EntryKind::Dir, "empty-dir"), entry(EntryKind::File, "e/empty", 0), entry(EntryKind::File, "a", 3),
              entry(EntryKind::File, "skip.", 5), entry(EntryKind::Link, "l"), entry(EntryKind::File, "sub/b", 700000),
              entry(EntryKind::File, "skip./x", 0)}),
        item("i1", "configs/nul", {entry(EntryKind::File, "f", 4)}),
        item("i2", "only-folders", {}),
    });
    std::string stream = "aaa" + std::string("SKIP!") + std::string(700000, 'b') + "gone";
    test::TempDir tmp;
    fs::path dir = tmp / ".zb-staging-0000000000000000";

    StageValidation validation() {
        auto v = validate_manifest_for_staging(manifest, 1, windows_name_rules);
        EXPECT_TRUE(v.has_value()) << v.error().display();
        return std::move(*v);
    }
};

// Put in place where the sink lends room, as the archive reader does, and handed over otherwise: every file gets
// exactly its bytes, a large one across several batches too, and a skipped file lends none.
TEST_F(StagingFolderSinkTest, BytesPutInPlaceThroughItsRoomLandInTheirFiles) {
    std::string large(700000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    stream = "xyz" + std::string("SKIP!") + large + "gone";
    fs::create_directory(dir);
    const StageValidation v = validation();
    auto sink = StagingFolderSink::create(dir, manifest, v, nullptr);
    ASSERT_TRUE(sink.has_value()) << sink.error().display();

    std::size_t lent = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::span<std::uint8_t> room = sink->room();
        const bool in_skipped = at >= 3 && at < 8;
        EXPECT_TRUE(!in_skipped || room.empty()) << at;
        std::size_t n = std::min<std::size_t>(stream.size() - at, 4);
        std::span<const std::uint8_t> run = bytes_of(std::string_view(stream).substr(at, n));
        if (!room.empty()) {
            n = std::min(stream.size() - at, room.size());
            std::memcpy(room.data(), stream.data() + at, n);
            run = room.first(n);
            lent += n;
        }
        ASSERT_TRUE(staging_sink_write_all(*sink, run).has_value());
        at += n;
    }
    ASSERT_TRUE(sink->finish().has_value());
    // Between files the sink lends nothing: a file's first run is handed over, the rest of a large one lent.
    EXPECT_EQ(lent, large.size() - 4);
    EXPECT_EQ(test::read_file(dir / "i0/a"), "xyz");
    EXPECT_EQ(test::read_file(dir / "i0/sub/b"), large);
}

TEST_F(StagingFolderSinkTest, StagesExactlyTheFilesThatMayBeStaged) {
    fs::create_directory(dir);
    const StageValidation v = validation();
    std::vector<DownloadProgress> seen;
    const DownloadProgressFn progress = [&](const DownloadProgress& p) { seen.push_back(p); };
    auto sink = StagingFolderSink::create(dir, manifest, v, &progress);
    ASSERT_TRUE(sink.has_value()) << sink.error().display();

    // Folders and empty files exist before any data arrives.
    EXPECT_TRUE(fs::is_directory(dir / "i0/empty-dir"));
    EXPECT_TRUE(fs::is_regular_file(dir / "i0/e/empty"));
    EXPECT_TRUE(fs::is_directory(dir / "i1"));
    EXPECT_TRUE(fs::is_directory(dir / "i2"));

    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, at == 0 ? 2 : 262144);
        ASSERT_TRUE(staging_sink_write_all(*sink, bytes_of(std::string_view(stream).substr(at, n))).has_value());
        at += n;
    }
    ASSERT_TRUE(sink->finish().has_value());

    EXPECT_EQ(test::read_file(dir / "i0/a"), "aaa");
    EXPECT_EQ(test::read_file(dir / "i0/sub/b"), std::string(700000, 'b'));
    EXPECT_EQ(test::read_file(dir / "i0/e/empty"), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "i0/skip.")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "i0/l")));
    EXPECT_TRUE(fs::is_empty(dir / "i1"));

    EXPECT_EQ(mode_of(dir / "i0/a"), 0600u);
    EXPECT_EQ(mode_of(dir / "i0/e/empty"), 0600u);
    EXPECT_EQ(mode_of(dir / "i0"), 0700u);
    EXPECT_EQ(mode_of(dir / "i0/sub"), 0700u);
    EXPECT_EQ(mode_of(dir / "i0/empty-dir"), 0700u);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().done, 2u);
    EXPECT_EQ(seen.back().done, stream.size());
    for (const auto& p : seen) {
        EXPECT_EQ(p.total, stream.size());
        EXPECT_TRUE(p.data_phase);
    }
}

TEST_F(StagingFolderSinkTest, RefusesStreamsThatDoNotFitTheManifest) {
    struct Case {
        const char* what;
        std::string stream;
        std::string write_error;   // empty when every write is taken
        std::string finish_error;  // empty when finish succeeds
    };
    const std::vector<Case> cases{
        {"one byte too many", stream + "!", "archive stream has more bytes than archive_len", ""},
        {"ends inside a file", stream.substr(0, 4), "", "archive stream ended inside a file"},
        {"ends between files", stream.substr(0, 3), "", "archive stream ended before all files were complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const StageValidation v = validation();
        auto sink = StagingFolderSink::create(dir, manifest, v, nullptr);
        ASSERT_TRUE(sink.has_value());
        const auto wrote = staging_sink_write_all(*sink, bytes_of(c.stream));
        EXPECT_EQ(wrote ? "" : wrote.error().display(), c.write_error);
        if (!wrote) continue;
        const auto finished = sink->finish();
        EXPECT_EQ(finished ? "" : finished.error().display(), c.finish_error);
    }
}

TEST_F(StagingFolderSinkTest, ArchiveLenBeyondTheFilesIsRefusedAtTheEnd) {
    fs::create_directory(dir);
    manifest.archive_len += 1;
    const StageValidation v = [&] {
        Manifest m = manifest;
        m.archive_len -= 1;
        return *validate_manifest_for_staging(m, 1);
    }();
    auto sink = StagingFolderSink::create(dir, manifest, v, nullptr);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(staging_sink_write_all(*sink, bytes_of(stream)).has_value());
    EXPECT_EQ(sink->finish().error().display(), "archive stream length differs from archive_len");
}

TEST_F(StagingFolderSinkTest, NeverWritesOverSomethingAlreadyThere) {
    fs::create_directory(dir);
    const StageValidation v = validation();
    test::write_file(dir / "i0/e/empty", "x");
    const auto sink = StagingFolderSink::create(dir, manifest, v, nullptr);
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().kind, IoError::Kind::AlreadyExists);

    fs::remove_all(dir);
    fs::create_directory(dir);
    auto fresh = StagingFolderSink::create(dir, manifest, v, nullptr);
    ASSERT_TRUE(fresh.has_value());
    fs::create_symlink(tmp / "outside", dir / "i0/a");  // a link planted where a file is due is not followed
    const auto staged = stage_all(*fresh, stream);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().kind, IoError::Kind::AlreadyExists);
    EXPECT_FALSE(fs::exists(tmp / "outside"));
}

TEST_F(StagingFolderSinkTest, AFullDiskEndsTheStagingWithItsError) {
    fs::create_directory(dir);
    const StageValidation v = validation();
    test::FaultyFileSystem files;
    files.add({test::FaultyFileSystem::Call::Write, "b", ENOSPC, StagingFolderSink::buffer_size});
    auto sink = StagingFolderSink::create(dir, manifest, v, nullptr, files);
    ASSERT_TRUE(sink.has_value());
    const auto staged = stage_all(*sink, stream);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().display(), IoError::from_errno(ENOSPC).display());
    EXPECT_EQ(fs::file_size(dir / "i0/sub/b"), StagingFolderSink::buffer_size);
}

// The writer that fails looks at the cancel there and then, once: a cancel raised after its failure (here, once the
// stream has heard of it) leaves the failure its own, and one raised before makes it the cancel's doing.
TEST_F(StagingFolderSinkTest, AWritersFailureIsMarkedByWhetherTheCancelCameBeforeIt) {
    for (const bool raised_first : {false, true}) {
        SCOPED_TRACE(raised_first);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const StageValidation v = validation();
        test::FaultyFileSystem files;
        files.add({test::FaultyFileSystem::Call::Write, "b", ENOSPC, 0});
        std::atomic<bool> raised{raised_first};
        std::atomic<int> looks{0};
        const CancelRaisedFn cancelled = [&] {
            ++looks;
            return raised.load();
        };
        auto sink = StagingFolderSink::create(dir, manifest, v, nullptr, files, &cancelled);
        ASSERT_TRUE(sink.has_value());
        EXPECT_EQ(sink->writers_failed_after_cancel(), std::nullopt);
        const auto staged = stage_all(*sink, stream);
        ASSERT_FALSE(staged.has_value());
        raised = true;
        EXPECT_EQ(staged.error().display(), IoError::from_errno(ENOSPC).display());
        EXPECT_EQ(sink->writers_failed_after_cancel(), std::optional(raised_first));
        EXPECT_EQ(looks.load(), 1);
    }
    // Without a failure nothing is looked at, and there is nothing to tell.
    fs::remove_all(dir);
    fs::create_directory(dir);
    const StageValidation v = validation();
    std::atomic<int> looks{0};
    const CancelRaisedFn cancelled = [&] { return ++looks, true; };
    auto sink = StagingFolderSink::create(dir, manifest, v, nullptr, platform::system_file_system(), &cancelled);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(stage_all(*sink, stream).has_value());
    EXPECT_EQ(sink->writers_failed_after_cancel(), std::nullopt);
    EXPECT_EQ(looks.load(), 0);
}

// Many small files around a few large ones, as the writers share them out: small files a few to a batch, large
// ones in pieces to one writer each.
class StagingWritersTest : public testing::Test {
protected:
    void SetUp() override {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < 600; ++i) {
            // Every 97th file is large (above one piece), a few are skipped ("." at the end cannot be stored).
            const std::size_t size = i % 97 == 5 ? 700001 + i : (i * 37) % 4096;
            const std::string name = fmt::format("d{}/f{}{}", i % 7, i, i % 101 == 3 ? "." : "");
            entries.push_back(test::file_entry(name, size));
        }
        manifest = tiled({item("i0", "work", std::move(entries))});
        // Incompressible, so that sealed the stream spans several chunks.
        const auto noise = test::random_bytes(static_cast<std::size_t>(manifest.archive_len), 11);
        stream.assign(noise.begin(), noise.end());
        fs::create_directory(dir);
        auto v = validate_manifest_for_staging(manifest, 1, windows_name_rules);
        ASSERT_TRUE(v.has_value()) << v.error().display();
        validation = std::move(*v);
    }

    std::string content_of(std::size_t i) const {
        const std::uint64_t off = *manifest.items[0].entries[i].off;
        return stream.substr(static_cast<std::size_t>(off),
                             static_cast<std::size_t>(*manifest.items[0].entries[i].size));
    }

    Manifest manifest;
    StageValidation validation;
    std::string stream;
    test::TempDir tmp;
    fs::path dir = tmp / ".zb-staging-0000000000000001";
};

TEST_F(StagingWritersTest, EveryFileGetsExactlyItsBytesWhateverTheWriteSizes) {
    for (const std::size_t piece : {std::size_t{1000003}, std::size_t{4099}}) {
        SCOPED_TRACE(piece);
        fs::remove_all(dir);
        fs::create_directory(dir);
        auto sink = StagingFolderSink::create(dir, manifest, validation, nullptr);
        ASSERT_TRUE(sink.has_value()) << sink.error().display();
        const auto staged = stage_all(*sink, stream, piece);
        ASSERT_TRUE(staged.has_value()) << staged.error().display();
        std::size_t skipped = 0;
        for (std::size_t i = 0; i < manifest.items[0].entries.size(); ++i) {
            const fs::path path = dir / "i0" / manifest.items[0].entries[i].p;
            if (validation.skip_set.contains({0, i})) {
                ++skipped;
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
                continue;
            }
            ASSERT_EQ(test::read_file(path), content_of(i)) << path;
            ASSERT_EQ(mode_of(path), 0600u);
        }
        EXPECT_GT(skipped, 0u);
    }
}

TEST_F(StagingWritersTest, AWriterThatFailsEndsTheStreamWithoutHanging) {
    struct Case {
        const char* what;
        std::string file_name;
        std::uint64_t after;
    };
    // A full disk on a small file, and on a large one part-way through: the stream goes on being fed meanwhile, so
    // the writers drop what follows and the failure reaches a later write or finish.
    const std::vector<Case> cases{{"small file", "f30", 0}, {"large file", "f102", StagingFolderSink::buffer_size}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        test::FaultyFileSystem files;
        files.add({test::FaultyFileSystem::Call::Write, c.file_name, ENOSPC, c.after});
        auto sink = StagingFolderSink::create(dir, manifest, validation, nullptr, files);
        ASSERT_TRUE(sink.has_value());
        const auto staged = stage_all(*sink, stream, 65536);
        ASSERT_FALSE(staged.has_value());
        EXPECT_EQ(staged.error().display(), IoError::from_errno(ENOSPC).display());
    }
}

// The reader fetches ahead while the writers write: a tampered late chunk ends the read with the authentication
// failure, and the writers stop with it.
TEST_F(StagingWritersTest, ATamperedLateChunkEndsTheReadWhileWritersRun) {
    const auto keys = test::test_keys();
    const ArchiveKeys archive_keys(keys);
    test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, archive_keys);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(bytes_of(stream)).has_value());
    ASSERT_TRUE(std::move(*writer).finish([](std::uint32_t, std::uint64_t) { return std::string("{}"); }).has_value());
    ASSERT_GT(out.bytes_.size(), 5u * archive_format::sealed_chunk_size);
    out.bytes_[archive_format::header_size + 4 * archive_format::sealed_chunk_size + 77] ^= 0x01;

    test::MemoryBlob blob(std::move(out.bytes_));
    auto reader = ArchiveReader::open(blob, archive_keys);
    ASSERT_TRUE(reader.has_value());
    auto sink = StagingFolderSink::create(dir, manifest, validation, nullptr);
    ASSERT_TRUE(sink.has_value());
    const auto read = reader->read_data(manifest.archive_len, *sink);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, StreamError::Kind::Auth);
}

TEST_F(StagingWritersTest, CancelFromProgressStopsTheWritersBeforeTheFolderGoes) {
    struct Cancelled {};
    const DownloadProgressFn progress = [&](const DownloadProgress& p) {
        if (p.done >= stream.size() / 2) throw Cancelled{};
    };
    {
        auto sink = StagingFolderSink::create(dir, manifest, validation, &progress);
        ASSERT_TRUE(sink.has_value());
        EXPECT_THROW((void)stage_all(*sink, stream, 8192), Cancelled);
    }
    // The writers are joined: nothing is written once the folder is removed.
    fs::remove_all(dir);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace zembra
