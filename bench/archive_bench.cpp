// Throughput and peak memory of packing a folder into the encrypted archive and reading it back. Peak memory
// must not grow with the size of the backup: compare peak_rss_MiB across the sizes (smallest runs first).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/pack_writer.hpp"

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576 bytes, the unit for sizes, buffers and the reported counters.
constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t file_size = 40 * MiB;  // above the in-memory limit, so files are streamed

// Owns a uniquely named temporary directory and removes it recursively when it goes out of scope,
// ignoring removal errors; copying is deleted so only one object removes the folder.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "zembra-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why the template is a mutable string
        // passed by data().
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Files of pseudo-random bytes (incompressible, like most real payload after its own compression) and some text.
void fill_folder(const fs::path& dir, std::uint64_t total) {
    fs::create_directories(dir);
    std::vector<char> buf(MiB);
    std::uint64_t x = 88172645463325252ull;
    // Whole files of file_size are written until total is reached, so total is rounded up to a
    // multiple of 40 MiB: Arg(80) makes two files, Arg(400) ten.
    for (std::uint64_t made = 0, n = 0; made < total; made += file_size, ++n) {
        std::ofstream out(dir / ("blob" + std::to_string(n)), std::ios::binary);
        for (std::uint64_t at = 0; at < file_size; at += MiB) {
            // buf.size() is a multiple of 8, so each 8-byte memcpy stays inside the buffer; the
            // fixed starting state makes every run write the same bytes.
            for (std::size_t i = 0; i < buf.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(buf.data() + i, &x, 8);
            }
            // Only odd-numbered files get the first half of each MiB overwritten with 'a'.
            if (n % 2 == 1) std::fill(buf.begin(), buf.begin() + MiB / 2, 'a');  // half of these compress well
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        }
    }
}

// Counts the bytes it is given and keeps none, so reading back costs no memory for output and the
// count can be checked against what was packed.
class DiscardSink final : public zembra::StagingSink {
public:
    std::expected<std::size_t, zembra::IoError> write(std::span<const std::uint8_t> bytes) override {
        taken += bytes.size();
        return bytes.size();
    }
    std::uint64_t taken = 0;
};

double peak_rss_mib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is taken as kilobytes, so dividing by 1024 gives MiB.
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_PackAndRead(benchmark::State& state) {
    // The benchmark argument is a size in MiB: Arg(80) gives 83,886,080 bytes.
    const std::uint64_t total = static_cast<std::uint64_t>(state.range(0)) * MiB;
    TempFolder tmp;
    fill_folder(tmp.path() / "src", total);
    std::array<std::uint8_t, 64> keys{};
    keys.fill(7);

    for (auto _ : state) {
        const fs::path blob_path = tmp.path() / "backup.blob";
        {
            auto file = zembra::BufferedFileWriter::create(blob_path);
            auto writer = zembra::ArchiveWriter::create(*file, zembra::ArchiveKeys(keys));
            auto item = zembra::folder_item(tmp.path() / "src", "src", zembra::default_scan_options());
            auto manifest = zembra::write_pack({std::move(*item)}, zembra::default_scan_options(), *writer);
            if (!manifest) throw std::runtime_error(manifest.error().display());
            // finish hands the chunk count and archive length to the callback, which turns them
            // and the pack's manifest into the manifest JSON.
            auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
                return zembra::write_manifest_json(*manifest, chunks, len).value();
            });
            if (!done) throw std::runtime_error(done.error().display());
        }
        auto blob = zembra::LocalFileBlob::open(blob_path);
        const zembra::ArchiveKeys archive_keys(keys);
        auto reader = zembra::ArchiveReader::open(*blob, archive_keys);
        if (!reader) throw std::runtime_error(reader.error().display());
        auto manifest = zembra::read_manifest_json(reader->manifest_json());
        DiscardSink sink;
        auto read = reader->read_data(manifest->archive_len, sink);
        // Comparing with total holds only because each Arg is a multiple of 40 MiB, so the files
        // written add up to exactly total.
        if (!read || sink.taken != total) throw std::runtime_error("read back failed");
        state.counters["blob_MiB"] = static_cast<double>(fs::file_size(blob_path)) / MiB;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * total));
    // The peak is for the whole process and never falls, so a size can only show growth by
    // reporting more than the sizes run before it.
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Each size packs and reads once; times are reported in milliseconds.
BENCHMARK(BM_PackAndRead)->Arg(80)->Arg(400)->Arg(1200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
