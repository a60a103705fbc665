#include "zembra/restore/staging_folder_sink.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "zembra/platform/directory.hpp"

namespace zembra {

namespace {

IoError io_from(const std::error_code& ec) { return IoError::from_errno(ec.value()); }
IoError stream_error(std::string_view text) { return IoError::other(std::string(text)); }

// Creates a file that must not exist yet; links are never followed, and only the owner may read it.
std::expected<std::unique_ptr<platform::File>, IoError> create_new_file(const platform::FileSystem& files,
                                                                        const platform::Directory& dir,
                                                                        const std::string& relative) {
    platform::OpenOptions options;
    options.access = platform::OpenAccess::ReadWrite;
    options.creation = platform::OpenCreation::CreateNew;
    options.follow_links = false;
    return files.open_in(dir, relative, options);
}

// An entry's place below the staging folder: "{item id}/{entry path}".
std::string relative_path(const Manifest& manifest, std::uint32_t item, std::uint32_t entry) {
    const Item& it = manifest.items[item];
    std::string path;
    path.reserve(it.id.size() + 1 + it.entries[entry].p.size());
    path.append(it.id).append(1, '/').append(it.entries[entry].p);
    return path;
}

// The folders made so far while the sink is created, so each is made once and a file's folder costs no system call.
class FolderMaker {
public:
    explicit FolderMaker(const platform::Directory& root) : root_(root) {}

    // Makes the folder `relative` below the root and its missing parents, each 0700.
    std::error_code make(std::string_view relative) {
        if (relative.empty() || made_.contains(relative)) return {};
        if (const std::size_t slash = relative.rfind('/'); slash != std::string_view::npos)
            if (auto ec = make(relative.substr(0, slash))) return ec;
        if (auto ec = root_.create_private_dir(std::filesystem::path(relative))) return ec;
        made_.emplace(relative);
        return {};
    }
    // Makes the folder that holds `relative`.
    std::error_code make_parent(std::string_view relative) {
        const std::size_t slash = relative.rfind('/');
        return slash == std::string_view::npos ? std::error_code{} : make(relative.substr(0, slash));
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const platform::Directory& root_;
    std::unordered_set<std::string, Hash, std::equal_to<>> made_;
};

}  // namespace

// A run of the stream for one writer: pieces of files, back to back in `bytes`.
struct StagingFolderSink::Batch {
    struct Piece {
        std::uint32_t item = 0;
        std::uint32_t entry = 0;
        std::size_t len = 0;
        bool first = false;  // creates the file
        bool last = false;   // closes it
    };
    std::unique_ptr<std::uint8_t[]> bytes;  // room for buffer_size bytes, never zeroed; len of them used
    std::size_t len = 0;
    std::vector<Piece> pieces;
};

// The writer threads, each with its own queue of batches so that the pieces of one file stay in order. The first
// failure stops all writing: later batches are dropped and the failure is told to the stream's side, with whether
// the caller's cancel had been raised when it arose. Each writer is woken only for its own queue, and the stream's
// side only when a batch is done: one large file goes to one writer, and waking the idle ones on every batch made
// them contend for the lock with the one that writes.
class StagingFolderSink::Writers {
public:
    // Bytes handed on and not yet written, beyond which sending waits.
    static constexpr std::size_t max_in_flight = 16 * buffer_size;

    Writers(const platform::FileSystem& files, platform::Directory dir, const Manifest& manifest,
            const CancelRaisedFn* cancelled)
        : files_(files), dir_(std::move(dir)), manifest_(manifest), cancelled_(cancelled), queues_(writer_count) {
        threads_.reserve(writer_count);
        for (std::size_t w = 0; w < writer_count; ++w)
            threads_.emplace_back([this, w](std::stop_token stop) { run(w, stop); });
    }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;
    ~Writers() {
        // Stopped before the queues and the folder go: a writer may be in the middle of a batch.
        for (auto& thread : threads_) thread.request_stop();
        threads_.clear();
    }

    const platform::Directory& dir() const { return dir_; }

    // Queues the batch for writer w once the bytes in flight leave room for it; fails with the writers' failure.
    std::expected<void, IoError> send(std::size_t w, Batch batch) {
        Queue& queue = queues_[w];
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return failure_ || in_flight_ == 0 || in_flight_ + batch.len <= max_in_flight; });
            if (failure_) return std::unexpected(*failure_);
            in_flight_ += batch.len;
            ++outstanding_;
            queue.batches.push_back(std::move(batch));
        }
        queue.ready.notify_one();
        return {};
    }

    // The first failure of a writer so far, if any.
    std::optional<IoError> failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    // Whether the cancel had been raised when the first failure arose; none before any failure.
    std::optional<bool> failure_after_cancel() {
        const std::lock_guard lock(mutex_);
        if (!failure_) return std::nullopt;
        return failure_after_cancel_;
    }

    // A byte buffer of a batch already written, for the next batch; a new one when none is left. Reusing them saves
    // mapping and faulting in fresh memory for every batch.
    std::unique_ptr<std::uint8_t[]> spare_bytes() {
        {
            const std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<std::uint8_t[]> bytes = std::move(spare_.back());
                spare_.pop_back();
                return bytes;
            }
        }
        return std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
    }

    // Waits until every batch sent has been written (or dropped after a failure); the first failure, if any.
    std::expected<void, IoError> wait_idle() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return outstanding_ == 0; });
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    // A writer's batches, in order, and what wakes it for them.
    struct Queue {
        std::deque<Batch> batches;
        std::condition_variable_any ready;
    };

    void run(std::size_t w, const std::stop_token& stop) {
        Queue& queue = queues_[w];
        std::unique_ptr<platform::File> open;  // the file whose pieces this writer is writing
        for (;;) {
            Batch batch;
            bool failed = false;
            {
                std::unique_lock lock(mutex_);
                if (!queue.ready.wait(lock, stop, [&] { return !queue.batches.empty(); })) return;
                batch = std::move(queue.batches.front());
                queue.batches.pop_front();
                failed = failure_.has_value();
            }
            std::expected<void, IoError> done;
            if (!failed) done = write(batch, open);
            {
                const std::lock_guard lock(mutex_);
                in_flight_ -= batch.len;
                --outstanding_;
                if (!done && !failure_) {
                    failure_ = std::move(done.error());
                    // Looked at as the failure arises: a cancel raised later does not make it the cancel's doing.
                    failure_after_cancel_ = cancelled_ != nullptr && *cancelled_ && (*cancelled_)();
                }
                spare_.push_back(std::move(batch.bytes));
            }
            done_.notify_all();
        }
    }

    std::expected<void, IoError> write(const Batch& batch, std::unique_ptr<platform::File>& open) {
        std::size_t at = 0;
        for (const Batch::Piece& piece : batch.pieces) {
            if (piece.first) {
                auto file = create_new_file(files_, dir_, relative_path(manifest_, piece.item, piece.entry));
                if (!file) return std::unexpected(std::move(file.error()));
                open = std::move(*file);
            }
            const auto bytes = std::span<const std::uint8_t>(batch.bytes.get(), batch.len).subspan(at, piece.len);
            at += piece.len;
            if (auto written = platform::write_all(*open, bytes); !written) return written;
            if (piece.last)
                if (auto closed = std::exchange(open, nullptr)->close(); !closed) return closed;
        }
        return {};
    }

    const platform::FileSystem& files_;
    const platform::Directory dir_;
    const Manifest& manifest_;
    const CancelRaisedFn* cancelled_;
    std::mutex mutex_;
    std::condition_variable_any done_;  // a batch was written or dropped: the stream's side waits on it
    std::vector<Queue> queues_;
    std::size_t in_flight_ = 0;
    std::size_t outstanding_ = 0;  // batches sent and not yet done
    std::optional<IoError> failure_;
    bool failure_after_cancel_ = false;
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;  // byte buffers of written batches; at most those in flight
    std::vector<std::jthread> threads_;                   // last: they use everything above
};

std::expected<StagingFolderSink, IoError> StagingFolderSink::create(
    const std::filesystem::path& staging_dir, const Manifest& manifest, const StageValidation& validation,
    const DownloadProgressFn* progress, const platform::FileSystem& files, const CancelRaisedFn* cancelled) {
    auto dir = platform::Directory::open_no_follow(staging_dir);
    if (!dir) return std::unexpected(std::move(dir.error()));
    StagingFolderSink sink(manifest, progress);
    {
        FolderMaker folders(*dir);
        for (std::size_t i = 0; i < manifest.items.size(); ++i) {
            const Item& item = manifest.items[i];
            if (auto ec = folders.make(item.id)) return std::unexpected(io_from(ec));
            for (std::size_t j = 0; j < item.entries.size(); ++j) {
                const EntryView entry = item.entries[j];
                const bool skipped = validation.skip_set.contains({i, j});
                if (entry.t == EntryKind::Link) continue;  // links are recreated from the manifest later, never here
                const auto item_index = static_cast<std::uint32_t>(i);
                const auto entry_index = static_cast<std::uint32_t>(j);
                if (entry.t == EntryKind::Dir) {
                    if (skipped) continue;
                    if (auto ec = folders.make(relative_path(manifest, item_index, entry_index)))
                        return std::unexpected(io_from(ec));
                    continue;
                }
                const std::uint64_t size = entry.size.value_or(0);
                if (size > 0) sink.pending_.push_back({item_index, entry_index, skipped});
                if (skipped) continue;
                const std::string target = relative_path(manifest, item_index, entry_index);
                if (auto ec = folders.make_parent(target)) return std::unexpected(io_from(ec));
                if (size == 0) {
                    auto file = create_new_file(files, *dir, target);
                    if (!file) return std::unexpected(std::move(file.error()));
                }
            }
        }
    }
    sink.pending_.shrink_to_fit();
    sink.writers_ = std::make_unique<Writers>(files, std::move(*dir), manifest, cancelled);
    return sink;
}

StagingFolderSink::StagingFolderSink(const Manifest& manifest, const DownloadProgressFn* progress)
    : manifest_(&manifest),
      batch_(std::make_unique<Batch>(Batch{std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size), 0, {}})),
      archive_len_(manifest.archive_len),
      progress_(progress) {}

StagingFolderSink::StagingFolderSink(StagingFolderSink&& other) noexcept = default;
StagingFolderSink::~StagingFolderSink() = default;

std::expected<void, IoError> StagingFolderSink::start_next_file() {
    if (next_pending_ == pending_.size())
        return std::unexpected(stream_error("archive stream has more bytes than archive_len"));
    const PendingFile& next = pending_[next_pending_++];
    remaining_ = manifest_->items[next.item].entries[next.entry].size.value_or(0);
    has_current_ = true;
    current_skipped_ = next.skipped;
    if (current_skipped_) return {};
    current_large_ = remaining_ > buffer_size;
    // A large file starts a batch of its own; small files share one up to buffer_size bytes.
    if (!batch_->pieces.empty() && (current_large_ || batch_->len + remaining_ > buffer_size))
        if (auto sent = send_batch(next_writer()); !sent) return sent;
    if (current_large_) large_writer_ = next_writer();
    batch_->pieces.push_back({next.item, next.entry, 0, true, false});
    return {};
}

std::size_t StagingFolderSink::next_writer() { return next_writer_++ % writer_count; }

std::expected<void, IoError> StagingFolderSink::send_batch(std::size_t writer) {
    auto sent = writers_->send(writer, std::move(*batch_));
    *batch_ = Batch{};
    batch_->bytes = writers_->spare_bytes();
    return sent;
}

std::span<std::uint8_t> StagingFolderSink::room() {
    if (!has_current_ || current_skipped_) return {};
    const auto free = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_size - batch_->len));
    return {batch_->bytes.get() + batch_->len, free};
}

std::expected<std::size_t, IoError> StagingFolderSink::write(std::span<const std::uint8_t> bytes) {
    if (auto failure = writers_->failure()) return std::unexpected(std::move(*failure));
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
        if (!has_current_)
            if (auto started = start_next_file(); !started) return std::unexpected(std::move(started.error()));
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        if (!current_skipped_) {
            Batch& batch = *batch_;
            n = std::min(n, buffer_size - batch.len);
            // Bytes put in place through room() are there already.
            std::uint8_t* const at = batch.bytes.get() + batch.len;
            if (rest.data() != at) std::memcpy(at, rest.data(), n);
            batch.len += n;
            batch.pieces.back().len += n;
        }
        remaining_ -= n;
        rest = rest.subspan(n);
        if (remaining_ == 0) {
            if (!current_skipped_) batch_->pieces.back().last = true;
            if (current_large_ && !current_skipped_)
                if (auto sent = send_batch(large_writer_); !sent) return std::unexpected(std::move(sent.error()));
            has_current_ = false;
            current_large_ = false;
        } else if (current_large_ && !current_skipped_ && batch_->len == buffer_size) {
            // The next piece of the same file follows in a batch of its own, to the same writer.
            const Batch::Piece& piece = batch_->pieces.back();
            const Batch::Piece next{piece.item, piece.entry, 0, false, false};
            if (auto sent = send_batch(large_writer_); !sent) return std::unexpected(std::move(sent.error()));
            batch_->pieces.push_back(next);
        }
    }
    written_ += bytes.size();
    if (progress_ != nullptr && *progress_) (*progress_)(DownloadProgress{written_, archive_len_, true});
    return bytes.size();
}

std::expected<void, IoError> StagingFolderSink::finish() {
    if (has_current_ && remaining_ > 0) return std::unexpected(stream_error("archive stream ended inside a file"));
    if (next_pending_ != pending_.size())
        return std::unexpected(stream_error("archive stream ended before all files were complete"));
    if (written_ != archive_len_)
        return std::unexpected(stream_error("archive stream length differs from archive_len"));
    if (!batch_->pieces.empty())
        if (auto sent = send_batch(next_writer()); !sent) return sent;
    return writers_->wait_idle();
}

std::optional<bool> StagingFolderSink::writers_failed_after_cancel() { return writers_->failure_after_cancel(); }

}  // namespace zembra
