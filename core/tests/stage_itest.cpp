// Staging a stored backup for restore, against the local backup server over loopback.
#include "zembra/restore/stage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/archive_builder.hpp"
#include "support/local_server.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/platform/process_ids.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

std::string as_text(const test::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct StageItest : ::testing::Test, test::LocalServer {
    test::TempDir work;
    fs::path tree = work / "tree";
    fs::path staging_root = work / "zembra-staging";
    std::vector<DownloadProgress> progress_seen;
    DownloadProgressFn record_progress = [this](const DownloadProgress& p) { progress_seen.push_back(p); };

    // A tree with files below and above one data chunk, an empty file, an empty folder, links and names that
    // Windows cannot store (staged all the same on this system, which can).
    void make_tree() {
        test::write_file(tree / "README.md", "# project\n");
        test::write_file(tree / "src/main.cpp", "int main() { return 0; }\n");
        test::write_file(tree / "src/deep/er/leaf.txt", "leaf");
        test::write_file(tree / "assets/big.bin", as_text(test::random_bytes(2 * 1024 * 1024 + 123)));
        test::write_file(tree / "empty.txt", "");
        test::write_file(tree / "trailing.", "a name Windows cannot store");
        test::write_file(tree / "notes: 2024/aux.txt", "nor this");
        test::write_file(tree / "zz-last.txt", "after the skipped file");
        fs::create_directories(tree / "empty-folder");
        fs::create_symlink("src/main.cpp", tree / "link-in");
        fs::create_symlink("../../etc/passwd", tree / "link-out");
    }

    // Packs the tree with the real pack writer and uploads it in parts through the real client.
    void pack_and_upload() {
        auto item = folder_item(tree, "tree", default_scan_options());
        ASSERT_TRUE(item) << item.error().display();
        std::vector<PackItem> items;
        items.push_back(std::move(*item));
        LocalServer::pack_and_upload(std::move(items), default_scan_options());
    }

    std::vector<fs::path> staging_dirs() const {
        std::vector<fs::path> dirs;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(staging_root, ec)) dirs.push_back(e.path());
        return dirs;
    }

    // Every file and folder of the tree is in the item's staging folder with exactly its bytes; links are not.
    void expect_staged_like_tree(const StagedBackup& staged) {
        const fs::path item_dir = staged.staging_dir / staged.manifest.items.at(0).id;
        for (const auto& e : fs::recursive_directory_iterator(tree)) {
            const fs::path rel = e.path().lexically_relative(tree);
            const fs::path staged_path = item_dir / rel;
            SCOPED_TRACE(rel.string());
            if (e.is_symlink()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(staged_path)));
            } else if (e.is_directory()) {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(staged_path)));
                EXPECT_EQ(mode_of(staged_path), 0700u);
            } else {
                ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(staged_path)));
                EXPECT_EQ(test::read_file(staged_path), test::read_file(e.path()));
                EXPECT_EQ(mode_of(staged_path), 0600u);
            }
        }
    }
};

TEST_F(StageItest, StagesAnUploadedTreeByteForByte) {
    make_tree();
    pack_and_upload();

    auto staged = stage_backup(client, keys, staging_root, record_progress);
    ASSERT_TRUE(staged) << staged.error().display();

    EXPECT_EQ(staged->staging_dir.parent_path(), staging_root);
    // Named by the process that made it, so that the folder of a run that ended without removing it can be told.
    const std::string name = staged->staging_dir.filename().string();
    const std::string owner =
        ".zb-staging-" + std::to_string(platform::pid_namespace_id()) + "-" + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(name.starts_with(owner)) << name;
    EXPECT_EQ(name.size(), owner.size() + 16u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", owner.size()), std::string::npos);
    EXPECT_EQ(mode_of(staging_root), 0700u);
    EXPECT_EQ(mode_of(staged->staging_dir), 0700u);
    expect_staged_like_tree(*staged);

    // The links stay in the manifest for the later steps to recreate; only the one that stays inside is noted so.
    const std::vector<StageNote> notes{
        {"i0", "link-in", "symlink not restored in staging (target src/main.cpp)"},
        {"i0", "link-out", "link not restored: unsafe target"},
    };
    EXPECT_EQ(staged->notes, notes);
    const std::vector<std::pair<std::string, std::string>> skipped{{"i0", "link-out"}};
    EXPECT_EQ(staged->skipped, skipped);

    const std::uint64_t total = staged->manifest.archive_len;
    ASSERT_GE(progress_seen.size(), 3u);
    EXPECT_EQ((std::array{progress_seen[0].done, progress_seen[0].total}), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_FALSE(progress_seen[0].data_phase);
    EXPECT_EQ((std::array{progress_seen[1].done, progress_seen[1].total}), (std::array<std::uint64_t, 2>{0, total}));
    EXPECT_TRUE(progress_seen[1].data_phase);
    EXPECT_EQ(progress_seen.back().done, total);
    for (std::size_t i = 2; i < progress_seen.size(); ++i) EXPECT_GT(progress_seen[i].done, progress_seen[i - 1].done);
}

TEST_F(StageItest, TamperedBackupFailsAuthenticationAndLeavesNothing) {
    test::write_file(tree / "f.txt", as_text(test::random_bytes(3000)));
    pack_and_upload();
    const std::string stored = *server.stored_bytes(id);
    const struct {
        const char* what;
        std::size_t offset;
    } cases[] = {
        {"a data chunk", 40},
        {"the manifest block", stored.size() - 48 - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tampered = stored;
        tampered[c.offset] = static_cast<char>(tampered[c.offset] ^ 0x01);
        store(tampered);
        auto staged = stage_backup(client, keys, staging_root, {});
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().kind, StageError::Kind::Stream);
        EXPECT_EQ(staged.error().display(), "authentication failed (wrong key, tampered or reordered data)");
        EXPECT_TRUE(staging_dirs().empty());
    }
}

// The staging looks at the cancel as a failure reaches it, before the folder goes: a cancel raised after that look
// (here, by the look itself) leaves a damaged backup's failure its own; one raised before it (here, as the read
// starts) makes the failure the cancel's doing.
TEST_F(StageItest, AFailureIsMarkedByWhetherTheCancelCameBeforeIt) {
    test::write_file(tree / "f.txt", as_text(test::random_bytes(3000)));
    pack_and_upload();
    std::string tampered = *server.stored_bytes(id);
    tampered[40] = static_cast<char>(tampered[40] ^ 0x01);  // a data chunk
    store(tampered);
    for (const bool raised_first : {false, true}) {
        SCOPED_TRACE(raised_first);
        std::atomic<bool> raised{false};
        std::atomic<int> looks{0};
        const CancelRaisedFn cancelled = [&] {
            ++looks;
            return raised.exchange(true);
        };
        const DownloadProgressFn progress = [&](const DownloadProgress&) {
            if (raised_first) raised = true;
        };
        auto dir = create_staging_dir(staging_root);
        ASSERT_TRUE(dir);
        auto staged = stage_backup_into(client, keys, *dir, progress, cancelled);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().display(), "authentication failed (wrong key, tampered or reordered data)");
        EXPECT_EQ(staged.error().after_cancel, raised_first);
        EXPECT_EQ(looks.load(), 1);
        EXPECT_TRUE(staging_dirs().empty());
    }
}

// The last small file goes to disk after the last bytes arrived, into a staging folder removed meanwhile: its writer
// fails, and looks at the cancel as it does. An exit raises the cancel before it removes the folder, so that
// failure is the exit's doing; with the cancel raised only after the failure (by the look itself), it is not.
TEST_F(StageItest, AWriteFailureIsMarkedByItsWriter) {
    test::write_file(tree / "a-secret.txt", "decrypted");
    test::write_file(tree / "b-large.bin", as_text(test::random_bytes(3 * 1024 * 1024)));
    test::write_file(tree / "c-last.txt", "written only when the stream ends");
    pack_and_upload();
    for (const bool exit_first : {false, true}) {
        SCOPED_TRACE(exit_first);
        std::atomic<bool> raised{false};
        std::atomic<int> looks{0};
        const CancelRaisedFn cancelled = [&] {
            ++looks;
            return raised.exchange(true);
        };
        auto dir = create_staging_dir(staging_root);
        ASSERT_TRUE(dir);
        const DownloadProgressFn remove_at_the_end = [&](const DownloadProgress& p) {
            if (!p.data_phase || p.done != p.total) return;
            if (exit_first) raised = true;
            fs::remove_all(*dir);
        };
        auto staged = stage_backup_into(client, keys, *dir, remove_at_the_end, cancelled);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().display(), "io error: " + IoError::from_errno(ENOENT).display());
        EXPECT_EQ(staged.error().after_cancel, exit_first);
        EXPECT_EQ(looks.load(), 1);
        EXPECT_TRUE(staging_dirs().empty());
    }
}

TEST_F(StageItest, BackupReplacedDuringTheDownloadIsReadOnceMore) {
    make_tree();
    pack_and_upload();
    // Length, header, trailer, manifest and the header again see the first version; the first data read does not.
    server.change_etag_after_reads(id, 5);

    auto staged = stage_backup(client, keys, staging_root, record_progress);
    ASSERT_TRUE(staged) << staged.error().display();
    expect_staged_like_tree(*staged);
    EXPECT_EQ(staging_dirs(), std::vector{staged->staging_dir});
    std::size_t starts = 0;
    for (const auto& p : progress_seen) starts += !p.data_phase && p.done == 0 && p.total == 0;
    EXPECT_EQ(starts, 2u);
}

TEST_F(StageItest, BackupReplacedDuringBothReadsIsRefused) {
    make_tree();
    pack_and_upload();
    server.change_etag_after_reads(id, 5);
    int starts = 0;
    const DownloadProgressFn replace_again = [&](const DownloadProgress& p) {
        if (!p.data_phase && ++starts == 2) server.change_etag_after_reads(id, 5);
    };

    auto staged = stage_backup(client, keys, staging_root, replace_again);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().display(), "the backup changed twice while it was being downloaded");
    EXPECT_TRUE(staging_dirs().empty());
}

TEST_F(StageItest, CancelDuringTheDownloadRemovesTheStagingFolder) {
    make_tree();
    pack_and_upload();
    const DownloadProgressFn cancel_midway = [](const DownloadProgress& p) {
        if (p.data_phase && p.done > 0) throw Cancelled();
    };
    EXPECT_THROW((void)stage_backup(client, keys, staging_root, cancel_midway), Cancelled);
    EXPECT_TRUE(fs::is_directory(staging_root));
    EXPECT_TRUE(staging_dirs().empty());
}

TEST_F(StageItest, MissingBackupIsTheServersNotFound) {
    auto staged = stage_backup(client, keys, staging_root, {});
    ASSERT_FALSE(staged);
    ASSERT_EQ(staged.error().kind, StageError::Kind::Client);
    EXPECT_EQ(staged.error().client.kind, ClientError::Kind::Api);
    EXPECT_EQ(staged.error().client.status, 404);
    EXPECT_TRUE(staging_dirs().empty());
}

// Nothing reaches the disk from a manifest that names an unsafe path or an entry that is not a file, folder or link.
TEST_F(StageItest, UnsafeManifestIsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* entry;
        std::string error;
    } cases[] = {
        {R"({"t":"f","p":"../../escape","size":3,"off":0})",
         "unsafe path in item i0: \"../../escape\": '..' component"},
        {R"({"t":"p","p":"fifo","size":3,"off":0})",
         "manifest is not valid JSON for this version: unknown variant `p`, expected one of `f`, `d`, `l` at line 1 "
         "column 223"},
    };
    const auto block = key_block();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string manifest =
            R"({"v":1,"created":"2026-01-01T00:00:00Z","tool":"zembra 0.1.0","source_os":"linux","archive_len":3,)"
            R"("data_chunks":1,"items":[{"id":"i0","kind":"folder","name":"tree","entries":[)"
            R"({"t":"f","p":"ok.txt","size":0,"off":0},)" +
            std::string(c.entry) + "]}]}";
        store(as_text(test::build_archive(block, {test::zstd_frame({'a', 'b', 'c'})}, true, 1, manifest)));
        std::size_t data_calls = 0;
        const DownloadProgressFn count = [&](const DownloadProgress& p) { data_calls += p.data_phase; };

        auto staged = stage_backup(client, keys, staging_root, count);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().display(), c.error);
        EXPECT_EQ(data_calls, 0u);
        EXPECT_TRUE(staging_dirs().empty());
        EXPECT_FALSE(fs::exists(work / "escape"));
    }
}

// The root may be a folder every user writes in (the system's temporary folder, perhaps reached through a link): the
// decrypted data goes into a staging folder of its own, private whatever the root is, and the root is left as it is.
TEST_F(StageItest, StagesIntoAPrivateFolderWhateverTheRootIs) {
    test::write_file(tree / "f.txt", "secret");
    pack_and_upload();
    const fs::path shared = work / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory_symlink(shared, staging_root);
    auto staged = stage_backup(client, keys, staging_root, {});
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(mode_of(shared), 01777u);
    EXPECT_TRUE(fs::equivalent(staged->staging_dir.parent_path(), shared));
    EXPECT_EQ(mode_of(staged->staging_dir), 0700u);
    EXPECT_EQ(test::read_file(staged->staging_dir / staged->manifest.items.at(0).id / "f.txt"), "secret");
}

}  // namespace
}  // namespace zembra
