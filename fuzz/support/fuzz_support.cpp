/*
 * Shared helpers for the fuzz targets: an in-memory blob source and byte writer, one fixed key
 * set, sealing and unsealing of archives, and a per-process scratch folder. seal_archive and
 * open_archive both use fixed_keys(), so the mutator can unseal an input, change it and seal it
 * again. stage_and_check recreates scratch/a/b/staging and lets a StagingFolderSink write through
 * the caller's feed. It then checks each accepted file's size, that nothing appeared beside the
 * folders at the three levels above staging, and that no links were made inside it. finding prints
 * and aborts.
 */
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/private_dir.hpp"
#include "zembra/restore/staging_folder_sink.hpp"

namespace zembra::fuzz {

namespace {

namespace fs = std::filesystem;

// Keeps the data stream's plaintext up to a bound, then refuses like a full disk.
class BoundedSink final : public StagingSink {
public:
    explicit BoundedSink(std::size_t max) : max_(max) {}
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        // The write is taken whole or refused whole, so bytes_ never passes max_: with max_ 10 and
        // 8 bytes held, a 3-byte write fails and bytes_ stays at 8.
        if (bytes_.size() + bytes.size() > max_) return std::unexpected(IoError::other("fuzz sink full"));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    Bytes bytes_;

private:
    std::size_t max_;
};

// scratch/a/b/staging: a path that escapes the staging folder by up to three ".." lands in a folder checked here.
struct Scratch {
    fs::path root;
    fs::path staging;

    // The process id in the name keeps parallel fuzz processes apart, and remove_all clears what
    // an earlier process with the same id left. Only a/b is created here; stage_and_check makes
    // staging itself on each run.
    Scratch() {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        root = tmp / fmt::format("zembra-fuzz-{}", platform::current_process_id());
        fs::remove_all(root, ec);
        staging = root / "a" / "b" / "staging";
        // A result that tests true is taken as failure.
        if (platform::create_private_dirs(staging.parent_path())) finding("cannot create the scratch folder");
    }
    // Being a function-local static, this runs at process exit and ignores any error.
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// The folders are created on the first call, once per process.
Scratch& scratch() {
    static Scratch s;
    return s;
}

void require_only_child(const fs::path& dir, const fs::path& child) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path() != child) finding(fmt::format("staging wrote outside its folder: {}", e.path().string()));
    }
}

// After a whole stream: every accepted file holds exactly its size.
void check_staged_files(const fs::path& staging, const Manifest& manifest, const StageValidation& validation) {
    // Entries are walked by the (item, entry) index pair that skip_set is keyed by.
    for (std::size_t i = 0; i < manifest.items.size(); ++i) {
        const Item& item = manifest.items[i];
        for (std::size_t j = 0; j < item.entries.size(); ++j) {
            const EntryView e = item.entries[j];
            // A skipped file's place may hold a later entry (a folder of the same name), so it is not looked at.
            if (e.t != EntryKind::File || validation.skip_set.contains({i, j})) continue;
            const fs::path path = staging / item.id / e.p;
            std::error_code ec;
            // symlink_status keeps a link to a file from passing as a regular file. A file entry
            // without a size must be empty.
            if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != e.size.value_or(0) ||
                ec)
                finding(fmt::format("staged file {} does not hold its {} bytes", path.string(), e.size.value_or(0)));
        }
    }
}

}  // namespace

void finding(std::string_view what) {
    // %.* is used because a string_view need not end in a null byte. The abort makes libFuzzer
    // treat the input as a crash and keep it.
    std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

std::expected<std::size_t, BlobError> InputBlob::read_range(std::uint64_t offset, std::span<std::uint8_t> out) {
    // The whole range must fit, and no short read is returned. With 10 bytes, offset 8 and a
    // 3-byte out, 3 > 10 - 8 fails. Subtracting rather than adding avoids overflow.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        return std::unexpected(IoError::other("range not satisfiable"));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return out.size();
}

const ArchiveKeys& fixed_keys() {
    // Built once on the first call; every seal and open uses the same keys.
    static const ArchiveKeys keys = [] {
        std::array<std::uint8_t, 64> k{};
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x5a ^ (i * 29));
        return ArchiveKeys(k);
    }();
    return keys;
}

Bytes seal_archive(std::span<const std::uint8_t> data, std::string_view manifest_json) {
    MemoryWriter out;
    auto writer = ArchiveWriter::create(out, fixed_keys());
    if (!writer) finding("cannot create an archive writer");
    if (!writer->write(data)) finding("cannot write archive data");
    // The callback ignores both arguments and returns the JSON unchanged.
    if (!std::move(*writer).finish([&](std::uint32_t, std::uint64_t) { return std::string(manifest_json); }))
        return {};  // an empty or oversized manifest cannot be sealed
    return std::move(out.bytes_);
}

std::optional<OpenedInput> open_archive(std::span<const std::uint8_t> bytes, std::size_t max_data) {
    InputBlob blob(bytes);
    auto reader = ArchiveReader::open(blob, fixed_keys());
    if (!reader) return std::nullopt;
    BoundedSink sink(max_data);
    // The manifest's archive_len is not trusted here: the whole frame is read, up to max_data.
    auto read = reader->read_data(max_data, sink);
    // A length that differs from the manifest's archive_len is still accepted, and the bytes read
    // so far are kept, since a mutated manifest often disagrees.
    if (!read && read.error().kind != StreamError::Kind::LengthMismatch) return std::nullopt;
    return OpenedInput{std::move(sink.bytes_), reader->manifest_json()};
}

fs::path scratch_root() { return scratch().root; }

void stage_and_check(const Manifest& manifest, const StageValidation& validation,
                     const std::function<bool(StagingSink&)>& feed) {
    const Scratch& s = scratch();
    std::error_code ec;
    // Emptied and recreated on each call, so files from an earlier input do not reach these
    // checks.
    fs::remove_all(s.staging, ec);
    if (platform::create_private_dir(s.staging)) finding("cannot create the staging folder");
    {
        // The inner block ends the sink's lifetime before the folder checks below run.
        auto sink = StagingFolderSink::create(s.staging, manifest, validation, nullptr);
        // Sizes are checked only when the stream was fed whole and finish succeeded. The
        // containment and link checks below run in every case.
        if (sink && feed(*sink) && sink->finish()) check_staged_files(s.staging, manifest, validation);
    }
    require_only_child(s.root, s.root / "a");
    require_only_child(s.root / "a", s.root / "a" / "b");
    require_only_child(s.root / "a" / "b", s.staging);
    // Iteration stops at the first error, since increment reports through ec.
    for (auto it = fs::recursive_directory_iterator(s.staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) finding(fmt::format("staging made a link: {}", it->path().string()));
    }
    fs::remove_all(s.staging, ec);
}

}  // namespace zembra::fuzz
