#include "zembra/pack/pack_writer.hpp"

#include <fmt/format.h>
#include <optional>
#include <utility>

#include "zembra/platform/files.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {

namespace {

constexpr std::size_t piece_size = 1 << 20;
constexpr std::uint64_t in_memory_limit = 32u << 20;
constexpr std::string_view manifest_tool = "zembra 0.1.0";

// A file opened for packing: only a regular file, never through a link, and never blocking on a FIFO or device
// (nor opening one at all, where a look beforehand can tell).
std::expected<std::unique_ptr<platform::File>, std::string> open_pack_file(const platform::FileSystem& files,
                                                                           const std::filesystem::path& path) {
    auto st = platform::link_status(path);
    if (!st) return std::unexpected(st.error().display());
    if (st->kind != platform::FileKind::Regular) return std::unexpected("not a regular file");
    auto file = files.open(path, platform::OpenOptions::read_regular_no_follow());
    if (!file) return std::unexpected(file.error().display());
    return std::move(*file);
}

class Packer {
public:
    Packer(const ScanOptions& options, ArchiveWriter& writer, const platform::FileSystem& files)
        : options_(options), writer_(writer), files_(files) {}

    std::expected<Item, PackError> pack_item(PackItem pack, std::size_t index) {
        Item item{fmt::format("i{}", index), std::move(pack.kind), std::move(pack.name), pack.secret, 0, {},
                  std::move(pack.warnings)};
        for (Entry& entry : pack.entries) {
            if (entry.t != EntryKind::File) {
                item.entries.push_back(std::move(entry));
                continue;
            }
            if (options_.cancelled()) return std::unexpected(PackError::cancelled());
            auto kept = pack_file(pack.source_dir, item, entry);
            if (!kept) return std::unexpected(std::move(kept.error()));
            if (*kept) {
                item.size += *entry.size;
                item.entries.push_back(std::move(entry));
            }
        }
        return item;
    }

    std::uint64_t bytes_done() const { return bytes_done_; }

private:
    void report(const std::string& path, std::uint64_t bytes) {
        if (options_.progress) options_.progress(PackProgress{path, files_done_, bytes});
    }

    std::expected<void, PackError> write(std::span<const std::uint8_t> bytes) {
        if (auto r = writer_.write(bytes); !r) return std::unexpected(PackError::from_io(std::move(r.error())));
        return {};
    }

    // Reads and writes one file; true when it stays in the manifest (its entry's off and size then set).
    std::expected<bool, PackError> pack_file(const std::filesystem::path& source_dir, Item& item, Entry& entry) {
        std::uint64_t expected = entry.size.value_or(0);
        const std::string shown = fmt::format("{}/{}", item.name, entry.p);
        auto file = open_pack_file(files_, source_dir / entry.p);
        if (!file) {
            item.warnings.push_back(fmt::format("unreadable file {}: {}", entry.p, file.error()));
            return false;
        }
        // The walk may be long past (a scanned list is kept until the backup starts): a file edited since then is
        // packed as it is now, and only a change while it is being read drops or cuts it.
        if (auto now = (*file)->info(); now && now->size != expected) {
            expected = now->size;
            entry.mtime = now->modified;
        }

        const bool in_memory = expected <= in_memory_limit;
        // One byte past the expected end in memory, so a file that grew shows it.
        const std::uint64_t limit = in_memory ? expected + 1 : expected;
        std::vector<std::uint8_t> buffer(in_memory ? static_cast<std::size_t>(limit) : piece_size);
        std::uint64_t read = 0;
        std::optional<IoError> read_error;
        while (read < limit) {
            if (options_.cancelled()) return std::unexpected(PackError::cancelled());
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - read, piece_size));
            auto into = in_memory ? std::span(buffer).subspan(static_cast<std::size_t>(read), want)
                                  : std::span(buffer).first(want);
            auto n = (*file)->read(into);
            if (!n) {
                read_error = std::move(n.error());
                break;
            }
            if (*n == 0) break;
            if (!in_memory) {
                if (auto w = write(into.first(*n)); !w) return std::unexpected(std::move(w.error()));
            }
            read += *n;
            report(shown, in_memory ? bytes_done_ : bytes_done_ + read);
        }

        std::optional<std::string> dropped;
        std::optional<std::string> note;
        if (in_memory) {
            if (read_error) {
                dropped = fmt::format("read error: {}", read_error->display());
            } else if (read == expected) {
                if (auto w = write(std::span(buffer).first(static_cast<std::size_t>(read))); !w) {
                    return std::unexpected(std::move(w.error()));
                }
            } else {
                dropped = fmt::format("size changed during read (expected {} bytes, read {}{})", expected, read,
                                      read > expected ? "+" : "");
            }
        } else if (read_error) {
            note =
                fmt::format("partial capture ({} of {} bytes): read error: {}", read, expected, read_error->display());
        } else if (read == expected) {
            std::uint8_t extra = 0;
            auto n = (*file)->read(std::span(&extra, 1));
            if (n && *n > 0) note = fmt::format("changed while being read, captured first {} bytes", read);
        } else {
            note = fmt::format("partial capture ({} of {} bytes)", read, expected);
        }
        buffer = {};

        if (dropped) {
            item.warnings.push_back(fmt::format("dropped {}: {}", entry.p, *dropped));
        } else {
            entry.off = bytes_done_;
            entry.size = read;
            if (note) item.warnings.push_back(fmt::format("{}: {}", entry.p, *note));
            bytes_done_ += read;
            ++files_done_;
        }
        report(shown, bytes_done_);
        return !dropped;
    }

    const ScanOptions& options_;
    ArchiveWriter& writer_;
    const platform::FileSystem& files_;
    std::uint64_t files_done_ = 0;
    std::uint64_t bytes_done_ = 0;
};

}  // namespace

std::expected<Manifest, PackError> write_pack(std::vector<PackItem> items, const ScanOptions& options,
                                              ArchiveWriter& writer, const platform::FileSystem& files) {
    Packer packer(options, writer, files);
    Manifest manifest;
    manifest.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = packer.pack_item(std::move(items[i]), i);
        if (!item) return std::unexpected(std::move(item.error()));
        manifest.items.push_back(std::move(*item));
    }
    manifest.v = 1;
    manifest.created = now_utc_string();
    manifest.tool = manifest_tool;
    manifest.source_os = platform::os_name;
    manifest.archive_len = packer.bytes_done();
    manifest.data_chunks = 0;
    return manifest;
}

}  // namespace zembra
