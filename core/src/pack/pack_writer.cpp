#include "zembra/pack/pack_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <optional>
#include <utility>

#include "zembra/platform/os.hpp"
#include "zembra/state/home.hpp"

namespace zembra {

namespace {

constexpr std::size_t piece_size = 1 << 20;
constexpr std::uint64_t in_memory_limit = 32u << 20;
constexpr std::string_view manifest_tool = "zembra 0.1.0";

// A file opened for packing: only a regular file, never through a link, and never blocking on a FIFO or device.
class PackFile {
public:
    static std::expected<PackFile, std::string> open(const std::filesystem::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno).display());
        if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(IoError::from_errno(errno).display());
        PackFile file(fd);
        if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno).display());
        if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
        return file;
    }

    PackFile(PackFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PackFile& operator=(PackFile&&) = delete;
    PackFile(const PackFile&) = delete;
    ~PackFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Up to out.size() bytes; 0 at the end. Interrupted reads are repeated.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) {
        for (;;) {
            ssize_t n = ::read(fd_, out.data(), out.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
        }
    }

private:
    explicit PackFile(int fd) : fd_(fd) {}
    int fd_;
};

class Packer {
public:
    Packer(const ScanOptions& options, ArchiveWriter& writer) : options_(options), writer_(writer) {}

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
        const std::uint64_t expected = entry.size.value_or(0);
        const std::string shown = fmt::format("{}/{}", item.name, entry.p);
        auto file = PackFile::open(source_dir / entry.p);
        if (!file) {
            item.warnings.push_back(fmt::format("unreadable file {}: {}", entry.p, file.error()));
            return false;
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
            auto n = file->read(into);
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
            auto n = file->read(std::span(&extra, 1));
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
    std::uint64_t files_done_ = 0;
    std::uint64_t bytes_done_ = 0;
};

}  // namespace

std::expected<Manifest, PackError> write_pack(std::vector<PackItem> items, const ScanOptions& options,
                                              ArchiveWriter& writer) {
    Packer packer(options, writer);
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
