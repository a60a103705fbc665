// Writing a staged backup into an empty target on the same file system, side by side with `cp -a` followed by
// `sync` and with `rsync -a --fsync` (which flushes each file, as the apply does). Two trees: large files and many
// small files. Each contender runs in a child process of its own, so that its peak RSS is its own.
//
// Sizes come from the environment, so that the benchmark can be run small:
//   ZEMBRA_BENCH_LARGE_MIB    total size of the large-file tree in MiB (default 1024, in files of 64 MiB)
//   ZEMBRA_BENCH_SMALL_FILES  number of files of the small-file tree (default 50000, 4 KiB each, 100 per folder)
//   ZEMBRA_BENCH_DIR          where the trees are made (default: the system's temporary folder)
// Targets: apply at most 1.5x rsync -a --fsync on both trees, at most 2x cp -a + sync on the large files.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zembra/restore/apply.hpp"
#include "zembra/restore/plan.hpp"
#include "zembra/restore/stage.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A staged backup of one item laid out as staging lays it out ("{staging}/i0/{path}"), with its manifest.
struct StagedTree {
    zembra::StagedBackup staged;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    fs::path item_dir() const { return staged.staging_dir / "i0"; }
};

void write_pseudo_random(const fs::path& path, std::uint64_t size, std::uint64_t& x) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buf(std::min<std::uint64_t>(size, MiB));
    for (std::uint64_t at = 0; at < size; at += buf.size()) {
        for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(buf.data() + i, &x, 8);
        }
        out.write(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), size - at)));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

StagedTree make_tree(const fs::path& root, std::uint64_t files, std::uint64_t file_size, std::uint64_t per_folder) {
    StagedTree tree;
    tree.staged.staging_dir = root / "staging";
    zembra::Item item;
    item.id = "i0";
    item.kind = "folder";
    item.name = "bench";
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t n = 0; n < files; ++n) {
        const std::string folder = "d" + std::to_string(n / per_folder);
        if (n % per_folder == 0) {
            fs::create_directories(tree.item_dir() / folder);
            item.entries.push_back(zembra::Entry{zembra::EntryKind::Dir, folder, {}, 0755, {}, {}, {}});
        }
        const std::string path = folder + "/f" + std::to_string(n);
        write_pseudo_random(tree.item_dir() / path, file_size, x);
        item.entries.push_back(
            zembra::Entry{zembra::EntryKind::File, path, file_size, 0644, 1700000000, tree.bytes, {}});
        tree.bytes += file_size;
    }
    tree.files = files;
    tree.staged.manifest.items.push_back(std::move(item));
    return tree;
}

struct Measure {
    double seconds = 0;
    double peak_rss_mib = 0;
    bool ok = false;
};

// Runs `work` in a child process and measures its wall time and peak RSS.
template <class Work>
Measure in_child(Work work) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) std::_Exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    return Measure{std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0,
                   WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Measure run_shell(const std::string& command) {
    return in_child([&] {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return false;
    });
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Measure run_apply(const StagedTree& tree, const fs::path& target) {
    return in_child([&] {
        auto plan = zembra::plan_restore(tree.staged, target, {});
        if (!plan) return false;
        auto report = zembra::apply_restore(*plan, zembra::ApplyOptions{});
        return report && report->failed.empty() && !report->aborted;
    });
}

void report(const char* tree, const char* tool, const StagedTree& staged, const Measure& m) {
    std::printf("%-12s %-22s %8.2f s %9.1f MB/s %10.0f files/s %8.1f MiB%s\n", tree, tool, m.seconds,
                static_cast<double>(staged.bytes) / 1e6 / m.seconds, static_cast<double>(staged.files) / m.seconds,
                m.peak_rss_mib, m.ok ? "" : "  FAILED");
}

void compare(const char* name, const StagedTree& tree, const fs::path& root, std::optional<double> cp_limit) {
    const Measure apply = run_apply(tree, root / "t-apply");
    const Measure cp = run_shell("cp -a " + quoted(tree.item_dir()) + " " + quoted(root / "t-cp") + " && sync");
    const Measure rsync =
        run_shell("rsync -a --fsync " + quoted(tree.item_dir()) + "/ " + quoted(root / "t-rsync") + "/");
    report(name, "zembra apply", tree, apply);
    report(name, "cp -a + sync", tree, cp);
    report(name, "rsync -a --fsync", tree, rsync);
    std::printf("%-12s apply / rsync = %.2f (target <= 1.5)", name, apply.seconds / rsync.seconds);
    if (cp_limit) std::printf(", apply / cp = %.2f (target <= %.1f)", apply.seconds / cp.seconds, *cp_limit);
    std::printf("\n\n");
    for (const char* t : {"t-apply", "t-cp", "t-rsync"}) fs::remove_all(root / t);
}

}  // namespace

int main() {
    const char* base = std::getenv("ZEMBRA_BENCH_DIR");
    const fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    std::string tmpl = (parent / "zembra-apply-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    const std::uint64_t large_mib = env_number("ZEMBRA_BENCH_LARGE_MIB", 1024);
    const std::uint64_t small_files = env_number("ZEMBRA_BENCH_SMALL_FILES", 50000);
    std::printf("%-12s %-22s %10s %14s %18s %12s\n", "tree", "tool", "wall", "throughput", "files", "peak RSS");
    {
        const std::uint64_t file_mib = std::min<std::uint64_t>(64, std::max<std::uint64_t>(large_mib, 1));
        const StagedTree large =
            make_tree(root / "large", std::max<std::uint64_t>(large_mib / file_mib, 1), file_mib * MiB, 16);
        compare("large files", large, root / "large", 2.0);
    }
    fs::remove_all(root / "large");
    {
        const StagedTree small = make_tree(root / "small", small_files, 4096, 100);
        compare("small files", small, root / "small", std::nullopt);
    }
    fs::remove_all(root);
    return 0;
}
