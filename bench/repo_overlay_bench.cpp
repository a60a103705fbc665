// Laying a repository's captured working-tree files over a checkout, side by side with `cp -a` of the same files
// followed by `sync` (the overlay is followed by one `sync` too).
//
//   ZEMBRA_BENCH_OVERLAY_FILES  number of files (default 20000, 4 KiB each, 100 per folder)
//   ZEMBRA_BENCH_DIR            where the trees are made (default: the system's temporary folder)
// Target: the overlay within 1.5x cp -a + sync.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "repo/worktree.hpp"

namespace fs = std::filesystem;

namespace {

double seconds_of(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const char* base = std::getenv("ZEMBRA_BENCH_DIR");
    const fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    std::string tmpl = (parent / "zembra-overlay-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    const char* count_text = std::getenv("ZEMBRA_BENCH_OVERLAY_FILES");
    const std::uint64_t files =
        count_text != nullptr && *count_text != '\0' ? std::strtoull(count_text, nullptr, 10) : 20000;

    const fs::path staged = root / "staged";
    std::vector<zembra::Entry> entries;
    const std::string content(4096, 'x');
    for (std::uint64_t n = 0; n < files; ++n) {
        const std::string folder = "d" + std::to_string(n / 100);
        if (n % 100 == 0) {
            fs::create_directories(staged / folder);
            entries.push_back({zembra::EntryKind::Dir, folder, {}, 0755, {}, {}, {}});
        }
        const std::string path = folder + "/f" + std::to_string(n);
        std::ofstream(staged / path, std::ios::binary) << content;
        entries.push_back({zembra::EntryKind::File, path, content.size(), n % 10 == 0 ? 0755u : 0644u, 0, {}, {}});
    }
    ::sync();

    const fs::path dest = root / "repo";
    fs::create_directories(dest);
    const std::unordered_set<std::string> not_staged;
    auto start = std::chrono::steady_clock::now();
    const zembra::OverlayReport report =
        zembra::overlay_repository_files({dest, staged, entries, not_staged, false}, nullptr);
    ::sync();
    const double overlay = seconds_of(start);

    start = std::chrono::steady_clock::now();
    const std::string cp = "cp -a '" + staged.string() + "' '" + (root / "cp").string() + "' && sync";
    const int rc = std::system(cp.c_str());
    const double copy = seconds_of(start);

    std::printf("%-18s %8.2f s %10.0f files/s%s\n", "zembra overlay", overlay, static_cast<double>(files) / overlay,
                report.files_written == files ? "" : "  FAILED");
    std::printf("%-18s %8.2f s %10.0f files/s%s\n", "cp -a + sync", copy, static_cast<double>(files) / copy,
                rc == 0 ? "" : "  FAILED");
    std::printf("overlay / cp = %.2f (target <= 1.5)\n", overlay / copy);
    fs::remove_all(root);
    return 0;
}
