/*
 * Tests restore writing: write_staged_file copies a planned staged file into its destination with
 * an effective mode and modification time, and on any failure leaves neither the destination nor a
 * temporary file. FaultyFiles wraps file operations with a hook that runs at each operation and
 * can return an error or act at that moment, such as writing the destination during Sync or
 * setting a cancel flag during a copy piece. The remaining cases cover backup_name,
 * move_aside_to_backup, move_no_clobber and create_link.
 */
#include "zembra/restore/write_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/faulty_no_clobber_files.hpp"
#include "support/staged_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::FaultyFiles;
using test::read_file;
using test::write_file;

// Permission bits and whole-second modification time of one path.
struct StatOf {
    mode_t mode;
    std::int64_t mtime;
};
StatOf stat_of(const fs::path& path) {
    // lstat examines a link itself; masking with 07777 keeps permission, setuid, setgid and sticky
    // bits and drops the file type.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_mode & 07777, st.st_mtim.tv_sec};
}

// Temporary files are recognised by their ".zb-tmp-" name prefix.
bool has_temp_file(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zb-tmp-")) return true;
    return false;
}

// One staged file planned into an empty target.
struct WriteFile : ::testing::Test {
    test::StagedFixture fixture;
    fs::path target = fixture.root() / "target";
    RestorePlan plan;

    // Adds item "w" with one file, plans its restore into `target` and creates target/w, since the
    // writer writes into an existing folder; the file's entry is the plan's last one.
    EntryPlan staged_file(std::string bytes, std::optional<std::uint32_t> mode, bool secret = false,
                          std::optional<std::int64_t> mtime = 1700000000) {
        fixture.item("w", secret).file("f", std::move(bytes), mode, mtime);
        auto made = plan_restore(fixture.staged(), target, {});
        EXPECT_TRUE(made);
        plan = *made;
        fs::create_directories(target / "w");
        return plan.entries.back();
    }
};

TEST_F(WriteFile, GivesTheFileItsEffectiveModeAndTime) {
    struct Case {
        std::optional<std::uint32_t> mode;
        bool secret;
        mode_t expected;
    };
    // Secret items narrow to owner-only: 0755 gives 0700 and no mode gives 0600; no mode otherwise
    // gives 0644, and 04755 loses its setuid bit.
    const Case cases[] = {{0444, false, 0444}, {0644, false, 0644}, {std::nullopt, false, 0644},
                          {0755, false, 0755}, {0755, true, 0700},  {std::nullopt, true, 0600},
                          {04755, false, 0755}};
    for (const Case& c : cases) {
        test::StagedFixture fresh;
        // A time a year before the epoch, negative, must come back unchanged.
        fresh.item("w", c.secret).file("f", "bytes", c.mode, -86400 * 365);
        auto made = plan_restore(fresh.staged(), fresh.root() / "t", {});
        ASSERT_TRUE(made);
        fs::create_directories(fresh.root() / "t/w");
        auto written = write_staged_file(platform::system_files(), *made, nullptr, made->entries[0]);
        ASSERT_TRUE(written) << written.error().message;
        const StatOf st = stat_of(fresh.root() / "t/w/f");
        EXPECT_EQ(st.mode, c.expected) << std::oct << c.mode.value_or(0) << " secret " << c.secret;
        EXPECT_EQ(st.mtime, -86400 * 365);
        EXPECT_EQ(read_file(fresh.root() / "t/w/f"), "bytes");
    }
}

TEST_F(WriteFile, AShortStagedCopyLeavesNeitherDestinationNorTemporaryFile) {
    EntryPlan entry = staged_file("bytes", 0644);
    // The planned size says 7 bytes while the staged file holds the 5 of "bytes".
    entry.size = 7;
    auto written = write_staged_file(platform::system_files(), plan, nullptr, entry);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "staged file has 5 bytes, expected 7");
    EXPECT_FALSE(fs::exists(entry.dest));
    EXPECT_FALSE(has_temp_file(target / "w"));
}

TEST_F(WriteFile, AFileThatAppearsDuringTheCopyIsNotOverwritten) {
    const EntryPlan entry = staged_file("ours", 0644);
    FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        // Writing "theirs" at the destination during Sync makes it appear mid-copy; the writer
        // refuses to overwrite it.
        if (op == FaultyFiles::Op::Sync) write_file(entry.dest, "theirs");
        return std::nullopt;
    });
    auto written = write_staged_file(files, plan, nullptr, entry);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "something appeared at the destination during the restore; not overwritten");
    EXPECT_EQ(read_file(entry.dest), "theirs");
    EXPECT_FALSE(has_temp_file(target / "w"));
}

TEST_F(WriteFile, NamesTheTemporaryFileOnlyWhenWholeUnlessTheFileSystemCannotCreateItUnnamed) {
    for (const bool refuse_unnamed : {false, true}) {
        test::StagedFixture fresh;
        fresh.item("w", false).file("f", "bytes", 0640, 1700000000);
        auto made = plan_restore(fresh.staged(), fresh.root() / "t", {});
        ASSERT_TRUE(made);
        const fs::path folder = fresh.root() / "t/w";
        fs::create_directories(folder);
        bool named_during_copy = false;
        // With CreateUnnamed refused as Unsupported the writer falls back to a named temporary
        // file, visible during CopyPiece; otherwise no temporary name is seen until the copy is
        // whole.
        FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
            if (op == FaultyFiles::Op::CreateUnnamed && refuse_unnamed)
                return IoError{IoError::Kind::Unsupported, "refused"};
            if (op == FaultyFiles::Op::CopyPiece) named_during_copy = named_during_copy || has_temp_file(folder);
            return std::nullopt;
        });
        auto written = write_staged_file(files, *made, nullptr, made->entries[0]);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(named_during_copy, refuse_unnamed);
        EXPECT_EQ(read_file(folder / "f"), "bytes");
        EXPECT_EQ(stat_of(folder / "f").mode, 0640u);
        EXPECT_FALSE(has_temp_file(folder));
    }
}

TEST_F(WriteFile, AFullDiskOnWriteFlushOrCloseIsDiskFullAndCleansUp) {
    for (FaultyFiles::Op failing : {FaultyFiles::Op::CopyPiece, FaultyFiles::Op::Sync, FaultyFiles::Op::Close}) {
        test::StagedFixture fresh;
        fresh.item("w").file("f", "bytes");
        auto made = plan_restore(fresh.staged(), fresh.root() / "t", {});
        ASSERT_TRUE(made);
        fs::create_directories(fresh.root() / "t/w");
        FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
            // EDQUOT on Close and ENOSPC on CopyPiece and Sync are each reported as disk_full.
            if (op == failing) return IoError::from_errno(op == FaultyFiles::Op::Close ? EDQUOT : ENOSPC);
            return std::nullopt;
        });
        auto written = write_staged_file(files, *made, nullptr, made->entries[0]);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().disk_full) << written.error().message;
        EXPECT_FALSE(fs::exists(fresh.root() / "t/w/f"));
        EXPECT_FALSE(has_temp_file(fresh.root() / "t/w"));
    }
}

TEST_F(WriteFile, ACancelDuringTheCopyStopsBeforeTheNextPiece) {
    const EntryPlan entry = staged_file(std::string(3 * 1048576, 'x'), 0644);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    int pieces = 0;
    FaultyFiles files([&](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        // The flag is set during the first piece, and the writer checks it before the next, so
        // exactly one piece is copied.
        if (op == FaultyFiles::Op::CopyPiece && ++pieces == 1) cancel->store(true);
        return std::nullopt;
    });
    auto written = write_staged_file(files, plan, cancel, entry);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().cancelled);
    EXPECT_EQ(written.error().message, "cancelled");
    EXPECT_EQ(pieces, 1);
    EXPECT_FALSE(has_temp_file(target / "w"));
}

TEST(BackupName, CutsLongNamesByWholeCharactersToFit255Bytes) {
    const fs::path dir = "/d";
    // The name is the path, ".bak-", the stamp and, when a counter is given, "-" and the counter.
    EXPECT_EQ(backup_name(dir / "file.txt", "20260101-120000", std::nullopt), "/d/file.txt.bak-20260101-120000");
    EXPECT_EQ(backup_name(dir / "file.txt", "20260101-120000", 7), "/d/file.txt.bak-20260101-120000-7");
    // 250 bytes plus the 20-byte suffix would be 270 bytes, so the base is cut to 235 bytes and
    // the suffix kept.
    const std::string ascii(250, 'a');
    const std::string cut = backup_name(dir / ascii, "20260101-120000", std::nullopt).filename().string();
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".bak-20260101-120000"));
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";  // é, two bytes each
    const std::string cut_wide = backup_name(dir / wide, "20260101-120000", 10000).filename().string();
    EXPECT_LE(cut_wide.size(), 255u);
    // The base left after removing the suffix must be a whole number of two-byte characters.
    EXPECT_EQ((cut_wide.size() - std::string(".bak-20260101-120000-10000").size()) % 2, 0u);  // no half character
}

TEST(MoveAside, TakesTheFirstFreeBackupNameAndGivesUpAfter10000) {
    test::TempDir tmp;
    write_file(tmp / "f", "new");
    // With f.bak-S taken, the first free name is f.bak-S-1 and the older backup is left untouched.
    write_file(tmp / "f.bak-S", "older");
    auto moved = move_aside_to_backup(platform::system_files(), tmp / "f", "S");
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, tmp / "f.bak-S-1");
    EXPECT_EQ(read_file(tmp / "f.bak-S"), "older");

    write_file(tmp / "g", "g");
    // Every Move fails with EEXIST, so every candidate name looks taken until the function gives
    // up.
    FaultyFiles all_taken([](FaultyFiles::Op op, const fs::path&) -> std::optional<IoError> {
        if (op == FaultyFiles::Op::Move) return IoError::from_errno(EEXIST);
        return std::nullopt;
    });
    auto none = move_aside_to_backup(all_taken, tmp / "g", "S");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no free backup name");

    fs::create_directory(tmp / "back");
    write_file(tmp / "taken", "appeared");
    // Moving a folder onto an existing file is refused as AlreadyExists and the folder stays where
    // it was.
    auto back = move_no_clobber(platform::system_files(), tmp / "back", tmp / "taken");
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind, IoError::Kind::AlreadyExists);
    EXPECT_TRUE(fs::is_directory(tmp / "back"));
}

TEST(CreateLink, WritesTheTargetAsStoredAndRefusesUnsafeOnes) {
    test::TempDir tmp;
    EntryPlan entry;
    entry.kind = EntryKind::Link;
    // Refused: empty, absolute, backslash-led, drive-like, and paths that climb out with ../ or
    // ..\.
    for (const char* unsafe : {"", "/etc/passwd", "\\x", "C:x", "a/../../b", "a\\..\\b"}) {
        entry.link_target = unsafe;
        entry.dest = tmp / "l";
        auto made = create_link(platform::system_files(), entry);
        ASSERT_FALSE(made) << unsafe;
        EXPECT_EQ(made.error().message, "unsafe link target; not created");
        EXPECT_FALSE(fs::is_symlink(tmp / "l"));
    }
    entry.link_target = "sub/file";
    ASSERT_TRUE(create_link(platform::system_files(), entry));
    EXPECT_EQ(fs::read_symlink(tmp / "l"), "sub/file");
    // A second create at the same path fails with the system's text and does not replace the link.
    auto again = create_link(platform::system_files(), entry);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
}

}  // namespace
}  // namespace zembra
