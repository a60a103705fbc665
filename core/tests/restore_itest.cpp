// A whole restore: a tree packed and uploaded to the local backup server, staged back, planned and written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "support/fake_clock.hpp"
#include "support/file_times.hpp"
#include "support/local_server.hpp"
#include "support/staged_fixture.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/platform/process.hpp"
#include "zembra/restore/apply.hpp"
#include "zembra/restore/redirects.hpp"
#include "zembra/restore/ssh_hardening.hpp"
#include "zembra/restore/stage.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::permission_bits;
using test::read_file;
using test::write_file;

// Uses lstat so a symlink's own time is read, not its target's; on failure the zeroed struct gives
// 0 after the recorded expectation failure.
std::int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// Searches every level below the folder for names with the ".zb-tmp-" prefix, which the restore
// must not leave behind.
bool has_temp_file(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zb-tmp-")) return true;
    return false;
}

// Each test gets a fresh temporary folder holding the source tree, an ssh folder and an empty
// restore target, together with the local server fixture that serves the upload.
struct RestoreItest : ::testing::Test, test::LocalServer {
    test::TempDir work;
    fs::path tree = work / "tree";
    fs::path ssh = work / "ssh";
    fs::path target = work / "target";

    // The sources cover an executable, a read-only file, a time before the epoch, a multi-mebibyte
    // binary, empty nested folders, links to a file and to a folder, and ssh files with private
    // and readable bits.
    void make_sources() {
        write_file(tree / "README.md", "# project\n");
        write_file(tree / "bin/run.sh", "#!/bin/sh\necho hi\n");
        ::chmod((tree / "bin/run.sh").c_str(), 0755);
        write_file(tree / "read-only.txt", "do not touch");
        ::chmod((tree / "read-only.txt").c_str(), 0444);
        write_file(tree / "old.txt", "from 1969");
        // -86400 × 200 = -17,280,000 seconds, 200 days before the epoch, so the time is negative.
        test::set_modified_unix_seconds(tree / "old.txt", -86400 * 200);
        std::string big(3 * 1048576 + 5, '\0');
        // Fills 3 MiB + 5 bytes with a shifting pattern so the content is neither constant nor a
        // whole number of mebibytes.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
        write_file(tree / "data/big.bin", big);
        fs::create_directories(tree / "empty/deeper");
        fs::create_symlink("README.md", tree / "to-readme");
        fs::create_symlink("data", tree / "to-data");
        write_file(ssh / "id_ed25519", "PRIVATE KEY");
        ::chmod((ssh / "id_ed25519").c_str(), 0600);
        write_file(ssh / "config", "Host *\n");
        ::chmod((ssh / "config").c_str(), 0644);
    }

    // The ssh folder is packed as a second item marked secret. The backup is then staged under
    // work/staging; on failure the test records it and goes on with an empty StagedBackup.
    StagedBackup upload_and_stage() {
        auto folder = folder_item(tree, "work", default_scan_options());
        auto keys_item = folder_item(ssh, "configs/ssh", default_scan_options());
        EXPECT_TRUE(folder && keys_item);
        keys_item->secret = true;
        std::vector<PackItem> items;
        items.push_back(std::move(*folder));
        items.push_back(std::move(*keys_item));
        pack_and_upload(std::move(items), default_scan_options());
        auto staged = stage_backup(client, keys, work / "staging", {});
        EXPECT_TRUE(staged) << staged.error().display();
        return staged ? std::move(*staged) : StagedBackup{};
    }

    // Every file, folder and link of `source` is at `restored` with its bytes, time, bits (masked) and target.
    void expect_like(const fs::path& source, const fs::path& restored, unsigned mode_mask) {
        // Walks the source, not the copy, so extra files in the restored folder go unnoticed.
        for (const auto& e : fs::recursive_directory_iterator(source)) {
            const fs::path rel = e.path().lexically_relative(source);
            const fs::path copy = restored / rel;
            SCOPED_TRACE(rel.string());
            if (e.is_symlink()) {
                ASSERT_TRUE(fs::is_symlink(copy));
                EXPECT_EQ(fs::read_symlink(copy), fs::read_symlink(e.path()));
            } else if (e.is_directory()) {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(copy)));
            } else {
                ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
                EXPECT_EQ(read_file(copy), read_file(e.path()));
                // The source bits are masked before comparing, so a restore may clear bits only
                // where the mask is zero.
                EXPECT_EQ(permission_bits(copy), permission_bits(e.path()) & mode_mask);
                EXPECT_EQ(mtime_of(copy), mtime_of(e.path()));
            }
        }
    }
};

TEST_F(RestoreItest, AnUploadedTreeComesBackWithItsBytesBitsTimesAndLinks) {
    make_sources();
    const StagedBackup staged = upload_and_stage();
    auto plan = plan_restore(staged, target, {});
    ASSERT_TRUE(plan) << plan.error().display();
    mark_plan_skips(*plan, true, true);
    // The target starts empty, so every planned entry must be a creation.
    for (const EntryPlan& e : plan->entries) EXPECT_EQ(e.action.kind, PlanAction::Kind::Create) << e.path;

    auto report = apply_restore(*plan, ApplyOptions{});
    ASSERT_TRUE(report) << report.error().display();
    // Runs after the apply so the ssh folder's bits are tightened on the written files.
    harden_ssh_folder(*plan, *report);
    EXPECT_TRUE(report->failed.empty());
    EXPECT_TRUE(report->links_failed.empty());
    EXPECT_TRUE(report->warnings.empty());
    expect_like(tree, target / "work", 0777);
    // With mask 0600, the ssh config's 0644 must come back as 0644 & 0600 = 0600, while the key
    // keeps 0600.
    expect_like(ssh, target / "configs/ssh", 0600);
    EXPECT_EQ(permission_bits(target / "work/bin/run.sh"), 0755u);
    EXPECT_EQ(permission_bits(target / "work/read-only.txt"), 0444u);
    EXPECT_FALSE(has_temp_file(target));

    // Planned again, everything is already there.
    auto again = plan_restore(staged, target, {});
    ASSERT_TRUE(again);
    // A second plan over the finished target must find nothing to write.
    for (const EntryPlan& e : again->entries) EXPECT_EQ(e.action.kind, PlanAction::Kind::Identical) << e.path;
    fs::remove_all(staged.staging_dir);
}

// Runs in a private mount namespace with a 1 MiB tmpfs at $ZEMBRA_TEST_FULL_DIR (see the test below).
TEST(RestoreOnAFullDisk, DISABLED_InsideTheSmallFileSystem) {
    const char* dir = std::getenv("ZEMBRA_TEST_FULL_DIR");
    ASSERT_NE(dir, nullptr);
    const fs::path target = fs::path(dir) / "target";
    // An older version of big exists before the restore, so the test can check it survives a
    // failed write.
    write_file(target / "w/big", "the original");
    test::StagedFixture fixture;
    // The 2 MiB file cannot fit in the 1 MiB tmpfs, while the 4096-byte file can.
    fixture.item("w").file("small", std::string(4096, 's')).file("big", std::string(2 * 1048576, 'b')).file("c", "c");
    auto plan = plan_restore(fixture.staged(), target, {});
    ASSERT_TRUE(plan);
    test::FakeClock clock{1767268800};
    ApplyOptions options;
    options.clock = &clock;
    auto report = apply_restore(*plan, options);
    ASSERT_TRUE(report);
    // The restore stops at big: small is written, big keeps its original bytes and c is not
    // created. Nothing is reported as backed up, and no temp file is left behind.
    EXPECT_EQ(report->aborted, "disk full");
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].first, target / "w/big");
    EXPECT_TRUE(report->backed_up.empty());
    EXPECT_EQ(read_file(target / "w/big"), "the original");
    EXPECT_EQ(read_file(target / "w/small"), std::string(4096, 's'));
    EXPECT_FALSE(fs::exists(target / "w/c"));
    EXPECT_FALSE(has_temp_file(target));
}

// Skips when this system cannot make a user and mount namespace, checked by running "unshare -rm
// true" with its output discarded.
TEST(RestoreOnAFullDisk, StopsCleanlyOnAOneMebibyteFileSystem) {
    platform::Command probe;
    probe.program = "unshare";
    probe.args = {"-rm", "true"};
    probe.stdout_mode = probe.stderr_mode = platform::StdioMode::Null;
    auto probed = platform::spawn(probe);
    if (!probed || !probed->wait().value_or(platform::ExitStatus{}).success())
        GTEST_SKIP() << "unshare -rm is not available here (no user namespaces); the full-disk stop is covered "
                        "through the file seam only";
    test::TempDir mount_point;
    platform::Command run;
    run.program = "unshare";
    // Inside a new user and mount namespace, a 1 MiB tmpfs is mounted over the temporary folder.
    // The shell then execs this same binary ($0, read from /proc/self/exe), filtered to the
    // disabled test.
    run.args = {"-rm", "sh", "-c",
                "mount -t tmpfs -o size=1m zembra-full \"$ZEMBRA_TEST_FULL_DIR\" && exec \"$0\" "
                "--gtest_also_run_disabled_tests "
                "--gtest_filter=RestoreOnAFullDisk.DISABLED_InsideTheSmallFileSystem",
                fs::read_symlink("/proc/self/exe").string()};
    run.set_env("ZEMBRA_TEST_FULL_DIR", mount_point.path().string());
    auto child = platform::spawn(run);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    // The outcome of the inner test reaches this test only through the child's exit status.
    EXPECT_TRUE(status->success()) << "the restore inside the 1 MiB file system failed; its output is above";
}

}  // namespace
}  // namespace zembra
