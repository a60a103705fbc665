#include "zembra/pack/pack_writer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <optional>
#include <utility>

#include "pack/file_read_ahead.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {

namespace {

constexpr std::size_t piece_size = 1 << 20;
constexpr std::uint64_t in_memory_limit = 32u << 20;
constexpr std::string_view manifest_tool = "zembra 0.1.0";
// Files are opened and the small ones read on these threads, up to this many bytes ahead of the compressor.
constexpr unsigned reader_threads = 4;
constexpr std::uint64_t read_ahead_bytes = 32u << 20;

// The read-ahead over the items' file entries, with each item's folder opened once.
std::vector<ReadFolder> open_folders(const std::vector<PackItem>& items) {
    std::vector<ReadFolder> folders;
    folders.reserve(items.size());
    for (const PackItem& item : items) {
        ReadFolder folder{item.source_dir, std::nullopt};
        const bool any = std::any_of(item.entries.begin(), item.entries.end(),
                                     [](const EntryView& e) { return e.t == EntryKind::File; });
        // A folder that cannot be held open (gone, or a link) is read by whole paths, as before.
        if (any)
            if (auto open = platform::Directory::open_no_follow(item.source_dir)) folder.open = std::move(*open);
        folders.push_back(std::move(folder));
    }
    return folders;
}

class Packer {
public:
    Packer(const ScanOptions& options, ArchiveWriter& writer, FileReadAhead& files)
        : options_(options), writer_(writer), files_(files) {}

    // Packs the item's files and turns it into the manifest's item. Its entry list becomes the item's, the dropped
    // files taken out in place: a large tree's entries are never held twice.
    std::expected<Item, PackError> pack_item(PackItem& pack, std::size_t index) {
        Item item{fmt::format("i{}", index), std::move(pack.kind), std::move(pack.name), pack.secret, 0, {},
                  std::move(pack.warnings)};
        EntryList& entries = pack.entries;
        tally_.begin_item();
        for (const std::string& text : item.warnings) tally_.add_warning(text);
        if (auto fits = manifest_fits(); !fits) return std::unexpected(std::move(fits.error()));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EntryView entry = entries[i];
            bool keep = true;
            if (entry.t == EntryKind::File) {
                if (options_.cancelled()) return std::unexpected(PackError::cancelled());
                auto packed = pack_file(files_.next(), item, entry);
                if (!packed) return std::unexpected(std::move(packed.error()));
                keep = *packed;
                if (keep) item.size += *entry.size;
            }
            if (keep) {
                tally_.add_entry(entry);
                // The read-ahead is done with this entry and those before it (its result is taken); the entry's texts
                // stay where they are.
                entries.set(i, entry);
                if (kept != i) entries.copy_entry(i, kept);
                ++kept;
            }
            if (auto fits = manifest_fits(); !fits) return std::unexpected(std::move(fits.error()));
        }
        entries.truncate(kept);
        item.entries = std::move(entries);
        return item;
    }

    std::uint64_t bytes_done() const { return bytes_done_; }

private:
    // A manifest that has passed the format's limit fails the backup in the end: stop before reading the files
    // still to come.
    std::expected<void, PackError> manifest_fits() const {
        if (tally_.bytes() <= ArchiveWriter::max_manifest_json) return {};
        return std::unexpected(PackError::from_io(IoError::other(StreamError::too_large("manifest").display())));
    }

    void warn(Item& item, std::string text) {
        tally_.add_warning(text);
        item.warnings.push_back(std::move(text));
    }

    void report(const std::string& path, std::uint64_t bytes) {
        if (options_.progress) options_.progress(PackProgress{path, files_done_, bytes});
    }

    std::expected<void, PackError> write(std::span<const std::uint8_t> bytes) {
        if (auto r = writer_.write(bytes); !r) return std::unexpected(PackError::from_io(std::move(r.error())));
        return {};
    }

    // Why a file read whole is dropped, if it is; its bytes are written otherwise.
    std::expected<std::optional<std::string>, PackError> take_whole(const ReadResult& file, std::uint64_t expected) {
        if (file.read_error) return fmt::format("read error: {}", file.read_error->display());
        if (file.read != expected) {
            return fmt::format("size changed during read (expected {} bytes, read {}{})", expected, file.read,
                               file.read > expected ? "+" : "");
        }
        if (auto w = write(std::span(file.bytes.data(), static_cast<std::size_t>(file.read))); !w)
            return std::unexpected(std::move(w.error()));
        return std::nullopt;
    }

    // Streams a file over the in-memory limit in pieces; a note on its entry when not all of it was read.
    std::expected<std::optional<std::string>, PackError> stream(platform::File& file, const std::string& shown,
                                                                std::uint64_t expected, std::uint64_t& read) {
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(piece_size);
        std::optional<IoError> read_error;
        while (read < expected) {
            if (options_.cancelled()) return std::unexpected(PackError::cancelled());
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(expected - read, piece_size));
            auto into = std::span(buffer_.get(), want);
            auto n = file.read(into);
            if (!n) {
                read_error = std::move(n.error());
                break;
            }
            if (*n == 0) break;
            if (auto w = write(into.first(*n)); !w) return std::unexpected(std::move(w.error()));
            read += *n;
            report(shown, bytes_done_ + read);
        }
        if (read_error) {
            return fmt::format("partial capture ({} of {} bytes): read error: {}", read, expected,
                               read_error->display());
        }
        if (read < expected) return fmt::format("partial capture ({} of {} bytes)", read, expected);
        std::uint8_t extra = 0;
        auto n = file.read(std::span(&extra, 1));
        if (n && *n > 0) return fmt::format("changed while being read, captured first {} bytes", read);
        return std::nullopt;
    }

    // Writes one file read (or opened) ahead; true when it stays in the manifest (its entry's off and size then
    // set).
    std::expected<bool, PackError> pack_file(ReadResult file, Item& item, EntryView& entry) {
        if (file.cancelled) return std::unexpected(PackError::cancelled());
        if (file.open_error) {
            warn(item, fmt::format("unreadable file {}: {}", entry.p, *file.open_error));
            return false;
        }
        const std::uint64_t expected = file.expected;
        if (file.modified) entry.mtime = *file.modified;
        // The path progress reports show: made only for a callback, as a tree of small files would pay a copy of
        // every path for nothing.
        const std::string shown = options_.progress ? fmt::format("{}/{}", item.name, entry.p) : std::string();

        std::optional<std::string> dropped;
        std::optional<std::string> note;
        std::uint64_t read = 0;
        if (file.file) {
            auto streamed = stream(*file.file, shown, expected, read);
            if (!streamed) return std::unexpected(std::move(streamed.error()));
            note = std::move(*streamed);
        } else {
            report(shown, bytes_done_);
            auto taken = take_whole(file, expected);
            if (!taken) return std::unexpected(std::move(taken.error()));
            dropped = std::move(*taken);
            read = file.read;
        }

        if (dropped) {
            warn(item, fmt::format("dropped {}: {}", entry.p, *dropped));
        } else {
            entry.off = bytes_done_;
            entry.size = read;
            if (note) warn(item, fmt::format("{}: {}", entry.p, *note));
            bytes_done_ += read;
            ++files_done_;
        }
        report(shown, bytes_done_);
        return !dropped;
    }

    const ScanOptions& options_;
    ArchiveWriter& writer_;
    FileReadAhead& files_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // pieces of streamed files
    std::uint64_t files_done_ = 0;
    std::uint64_t bytes_done_ = 0;
    ManifestJsonTally tally_;
};

}  // namespace

std::expected<Manifest, PackError> write_pack(std::vector<PackItem> items, const ScanOptions& options,
                                              ArchiveWriter& writer, const platform::FileSystem& files) {
    Manifest manifest;
    manifest.items.reserve(items.size());
    {
        FileReadAhead ahead(files, items, open_folders(items), options.cancel, reader_threads, in_memory_limit,
                            read_ahead_bytes);
        Packer packer(options, writer, ahead);
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto item = packer.pack_item(items[i], i);
            if (!item) return std::unexpected(std::move(item.error()));
            manifest.items.push_back(std::move(*item));
        }
        manifest.archive_len = packer.bytes_done();
    }
    // The output's failures show here rather than only when the archive is finished.
    if (auto r = writer.flush(); !r) return std::unexpected(PackError::from_io(std::move(r.error())));
    manifest.v = 1;
    manifest.created = now_utc_string();
    manifest.tool = manifest_tool;
    manifest.source_os = platform::os_name;
    manifest.data_chunks = 0;
    return manifest;
}

}  // namespace zembra
