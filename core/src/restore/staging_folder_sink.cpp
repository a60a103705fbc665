#include "zembra/restore/staging_folder_sink.hpp"

#include <algorithm>
#include <string_view>

#include "zembra/platform/private_dir.hpp"

namespace zembra {

namespace {

IoError io_from(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// Creates a file that must not exist yet; links are never followed, and only the owner may read it.
std::expected<std::unique_ptr<platform::File>, IoError> create_new_file(const platform::FileSystem& files,
                                                                        const std::filesystem::path& path) {
    platform::OpenOptions options;
    options.access = platform::OpenAccess::ReadWrite;
    options.creation = platform::OpenCreation::CreateNew;
    options.follow_links = false;
    return files.open(path, options);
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
                                                                    const DownloadProgressFn* progress,
                                                                    const platform::FileSystem& files) {
    StagingFolderSink sink(manifest.archive_len, progress, files);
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
                auto file = create_new_file(files, target);
                if (!file) return std::unexpected(std::move(file.error()));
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
      file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      remaining_(other.remaining_),
      written_(other.written_),
      archive_len_(other.archive_len_),
      progress_(other.progress_),
      files_(other.files_) {
    other.has_current_ = false;
}

std::expected<void, IoError> StagingFolderSink::start_next_file() {
    if (next_pending_ == pending_.size())
        return std::unexpected(stream_error("archive stream has more bytes than archive_len"));
    PendingFile& next = pending_[next_pending_++];
    if (next.path) {
        auto file = create_new_file(*files_, *next.path);
        if (!file) return std::unexpected(std::move(file.error()));
        file_ = std::move(*file);
        buffer_.reserve(buffer_size);
    }
    remaining_ = next.size;
    has_current_ = true;
    return {};
}

std::expected<void, IoError> StagingFolderSink::flush_buffer() {
    if (auto written = platform::write_all(*file_, buffer_); !written) return written;
    buffer_.clear();
    return {};
}

std::expected<void, IoError> StagingFolderSink::close_current() {
    has_current_ = false;
    if (!file_) return {};
    auto flushed = flush_buffer();
    const auto file = std::exchange(file_, nullptr);
    if (auto closed = file->close(); !closed && flushed) return closed;
    return flushed;
}

std::expected<std::size_t, IoError> StagingFolderSink::write(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
        if (!has_current_)
            if (auto started = start_next_file(); !started) return std::unexpected(std::move(started.error()));
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        if (file_) {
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
