#include "zembra/restore/staging_folder_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "zembra/platform/private_dir.hpp"

namespace zembra {

namespace {

IoError io_from(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// Creates a file that must not exist yet; links are never followed, and only the owner may read it.
std::expected<int, IoError> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return fd;
}

std::filesystem::path target_of(const std::filesystem::path& item_dir, std::string_view p) {
    std::filesystem::path target = item_dir;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = p.find('/', start);
        target /= p.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) return target;
        start = slash + 1;
    }
}

IoError stream_error(std::string_view text) { return IoError::other(std::string(text)); }

}  // namespace

std::expected<StagingFolderSink, IoError> StagingFolderSink::create(const std::filesystem::path& staging_dir,
                                                                    const Manifest& manifest,
                                                                    const StageValidation& validation,
                                                                    const DownloadProgressFn* progress) {
    StagingFolderSink sink(manifest.archive_len, progress);
    for (std::size_t i = 0; i < manifest.items.size(); ++i) {
        const Item& item = manifest.items[i];
        const std::filesystem::path item_dir = staging_dir / item.id;
        if (auto ec = platform::create_private_dirs(item_dir)) return std::unexpected(io_from(ec));
        for (std::size_t j = 0; j < item.entries.size(); ++j) {
            const Entry& entry = item.entries[j];
            const bool skipped = validation.skip_set.contains({i, j});
            if (entry.t == EntryKind::Link) continue;  // links are recreated from the manifest later, never here
            if (entry.t == EntryKind::Dir) {
                if (skipped) continue;
                if (auto ec = platform::create_private_dirs(target_of(item_dir, entry.p)))
                    return std::unexpected(io_from(ec));
                continue;
            }
            const std::uint64_t size = entry.size.value_or(0);
            if (skipped) {
                if (size > 0) sink.pending_.push_back({std::nullopt, size});
                continue;
            }
            std::filesystem::path target = target_of(item_dir, entry.p);
            if (auto ec = platform::create_private_dirs(target.parent_path())) return std::unexpected(io_from(ec));
            if (size == 0) {
                auto fd = create_new_file(target);
                if (!fd) return std::unexpected(std::move(fd.error()));
                ::close(*fd);
            } else {
                sink.pending_.push_back({std::move(target), size});
            }
        }
    }
    return sink;
}

StagingFolderSink::StagingFolderSink(StagingFolderSink&& other) noexcept
    : pending_(std::move(other.pending_)),
      next_pending_(other.next_pending_),
      has_current_(other.has_current_),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      remaining_(other.remaining_),
      written_(other.written_),
      archive_len_(other.archive_len_),
      progress_(other.progress_) {
    other.has_current_ = false;
}

StagingFolderSink::~StagingFolderSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> StagingFolderSink::start_next_file() {
    if (next_pending_ == pending_.size())
        return std::unexpected(stream_error("archive stream has more bytes than archive_len"));
    PendingFile& next = pending_[next_pending_++];
    if (next.path) {
        auto fd = create_new_file(*next.path);
        if (!fd) return std::unexpected(std::move(fd.error()));
        fd_ = *fd;
        buffer_.reserve(buffer_size);
    }
    remaining_ = next.size;
    has_current_ = true;
    return {};
}

std::expected<void, IoError> StagingFolderSink::flush_buffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
}

std::expected<void, IoError> StagingFolderSink::close_current() {
    has_current_ = false;
    if (fd_ < 0) return {};
    auto flushed = flush_buffer();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && flushed) return std::unexpected(IoError::from_errno(errno));
    return flushed;
}

std::expected<std::size_t, IoError> StagingFolderSink::write(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
        if (!has_current_)
            if (auto started = start_next_file(); !started) return std::unexpected(std::move(started.error()));
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        if (fd_ >= 0) {
            for (std::size_t taken = 0; taken < n;) {
                const std::size_t room = std::min(buffer_size - buffer_.size(), n - taken);
                buffer_.insert(buffer_.end(), rest.begin() + static_cast<std::ptrdiff_t>(taken),
                               rest.begin() + static_cast<std::ptrdiff_t>(taken + room));
                taken += room;
                if (buffer_.size() == buffer_size)
                    if (auto flushed = flush_buffer(); !flushed) return std::unexpected(std::move(flushed.error()));
            }
        }
        remaining_ -= n;
        rest = rest.subspan(n);
        if (remaining_ == 0)
            if (auto closed = close_current(); !closed) return std::unexpected(std::move(closed.error()));
    }
    written_ += bytes.size();
    if (progress_ != nullptr && *progress_) (*progress_)(DownloadProgress{written_, archive_len_, true});
    return bytes.size();
}

std::expected<void, IoError> StagingFolderSink::finish() {
    if (has_current_) {
        if (remaining_ > 0) return std::unexpected(stream_error("archive stream ended inside a file"));
        if (auto closed = close_current(); !closed) return closed;
    }
    if (next_pending_ != pending_.size())
        return std::unexpected(stream_error("archive stream ended before all files were complete"));
    if (written_ != archive_len_)
        return std::unexpected(stream_error("archive stream length differs from archive_len"));
    return {};
}

}  // namespace zembra
