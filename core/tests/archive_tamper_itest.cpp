// Tamper matrix of a stored backup: every copy with one bit flipped at any byte, and every copy cut short, is
// refused by the restore staging with the container's error, and leaves neither a staged file nor a staging folder.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "support/archive_builder.hpp"
#include "support/local_server.hpp"
#include "support/tamper.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/restore/stage.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

std::uint64_t u64_le_at(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 8; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// A backup of a small folder, packed and sealed as a backup is: a compressible file, an empty one and noise_bytes
// of incompressible bytes (3.5 KiB give one data chunk; more than 2 MiB give three).
std::string pack_backup(const fs::path& tree, const DerivedKeys& keys, std::size_t noise_bytes) {
    test::write_file(tree / "a.txt", std::string(1500, 'a'));
    const auto noise = test::random_bytes(noise_bytes);
    test::write_file(tree / "src/b.bin", std::string(noise.begin(), noise.end()));
    test::write_file(tree / "empty.txt", "");
    auto item = folder_item(tree, "tree", default_scan_options());
    EXPECT_TRUE(item);
    test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, ArchiveKeys(keys));
    std::vector<PackItem> items;
    items.push_back(std::move(*item));
    auto manifest = write_pack(std::move(items), default_scan_options(), *writer);
    EXPECT_TRUE(manifest);
    EXPECT_TRUE(std::move(*writer).finish(
        [&](std::uint32_t chunks, std::uint64_t len) { return write_manifest_json(*manifest, chunks, len).value(); }));
    return {out.bytes_.begin(), out.bytes_.end()};
}

// One local server and one staging root; several of them share the matrix, since each staging waits on loopback.
struct Stager : test::LocalServer {
    test::TempDir work;
    fs::path staging_root = work / "zembra-staging";

    // Stages the stored bytes and returns the refusal's text; a success is a failure of the test.
    std::string refusal_of(const std::string& stored) {
        store(stored);
        auto staged = stage_backup(client, keys, staging_root, {});
        if (staged) {
            ADD_FAILURE() << "a tampered backup was staged";
            return {};
        }
        EXPECT_EQ(staged.error().kind, StageError::Kind::Stream) << staged.error().display();
        EXPECT_TRUE(fs::is_empty(staging_root)) << "a staging folder was left";
        return staged.error().display();
    }
};

// Runs the tamper cases (flip bit pos % 8 of byte pos, or cut to len bytes) spread over the stagers; returns how
// many were refused as expected.
struct Tamper {
    bool cut;
    std::size_t at;
};
std::size_t run_matrix(std::vector<std::unique_ptr<Stager>>& stagers, const std::string& stored,
                       const std::vector<Tamper>& cases) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> refused{0};
    auto work = [&](Stager& s) {
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            const Tamper c = cases[i];
            std::string tampered = c.cut ? stored.substr(0, c.at) : stored;
            if (!c.cut)
                tampered[c.at] = static_cast<char>(test::flip_bit(c.at, static_cast<std::uint8_t>(tampered[c.at])));
            const std::string expected = c.cut ? test::cut_refusal(c.at) : test::flipped_refusal(c.at, stored.size());
            const std::string got = s.refusal_of(tampered);
            EXPECT_EQ(got, expected) << (c.cut ? "cut to " : "bit flipped in byte ") << c.at;
            refused += got == expected;
        }
    };
    std::vector<std::thread> threads;
    for (auto& s : stagers) threads.emplace_back(work, std::ref(*s));
    for (auto& t : threads) t.join();
    return refused.load();
}

std::vector<std::unique_ptr<Stager>> make_stagers() {
    std::vector<std::unique_ptr<Stager>> stagers;
    for (int i = 0; i < 8; ++i) stagers.push_back(std::make_unique<Stager>());
    return stagers;
}

void expect_stages(Stager& s, const std::string& stored) {
    s.store(stored);
    auto staged = stage_backup(s.client, s.keys, s.staging_root, {});
    ASSERT_TRUE(staged) << staged.error().display();
    fs::remove_all(staged->staging_dir);
}

TEST(ArchiveTamperItest, EveryFlippedBitAndEveryCutOfASmallBackupIsRefusedAndLeavesNothing) {
    auto stagers = make_stagers();
    const std::string stored = pack_backup(stagers[0]->work / "tree", stagers[0]->keys, 3500);
    ASSERT_GT(stored.size(), 3000u);
    ASSERT_EQ(u64_le_at(stored, stored.size() - 48) + u64_le_at(stored, stored.size() - 40) + 48, stored.size());
    expect_stages(*stagers[0], stored);

    std::vector<Tamper> all;
    for (std::size_t pos = 0; pos < stored.size(); ++pos) all.push_back({false, pos});
    for (std::size_t len = 1; len < stored.size(); ++len) all.push_back({true, len});  // never stored empty
    const std::vector<Tamper> cases = test::matrix_cases(std::move(all));
    const std::size_t refused = run_matrix(stagers, stored, cases);
    EXPECT_EQ(refused, cases.size());
    std::printf("tamper matrix: %zu-byte backup, %zu flipped or cut copies staged, %zu refused as expected\n",
                stored.size(), cases.size(), refused);
}

// Three data chunks: every byte near a chunk boundary, of the header, of the manifest block and of the trailer,
// and a spread of bytes inside the chunks, each flipped; cuts at the same places.
TEST(ArchiveTamperItest, FlipsAndCutsAroundTheChunksOfALargerBackupAreRefusedAndLeaveNothing) {
    auto stagers = make_stagers();
    const std::string stored = pack_backup(stagers[0]->work / "tree", stagers[0]->keys, 2 * 1024 * 1024 + 4096);
    const std::size_t manifest_at = u64_le_at(stored, stored.size() - 48);
    const std::size_t sealed_chunk = (1u << 20) + 16;
    ASSERT_EQ((manifest_at - 32 + sealed_chunk - 1) / sealed_chunk, 3u);
    expect_stages(*stagers[0], stored);

    std::set<std::size_t> positions;
    auto around = [&](std::size_t at, std::size_t before, std::size_t after) {
        for (std::size_t p = at - std::min(at, before); p < std::min(stored.size(), at + after); ++p)
            positions.insert(p);
    };
    around(0, 0, 32 + 48);
    for (std::size_t k = 1; k <= 3; ++k) around(32 + k * sealed_chunk, 48, 48);
    around(manifest_at, 48, stored.size() - manifest_at);
    for (std::size_t p = 0; p < stored.size(); p += 7919) positions.insert(p);
    std::vector<Tamper> all;
    for (std::size_t p : positions) all.push_back({false, p});
    for (std::size_t p : positions)
        if (p > 0) all.push_back({true, p});
    const std::vector<Tamper> cases = test::matrix_cases(std::move(all));
    const std::size_t refused = run_matrix(stagers, stored, cases);
    EXPECT_EQ(refused, cases.size());
    std::printf(
        "tamper matrix: %zu-byte backup of 3 data chunks, %zu flipped or cut copies staged, %zu refused as "
        "expected\n",
        stored.size(), cases.size(), refused);
}

}  // namespace
}  // namespace zembra
