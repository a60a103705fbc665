#include "pack/file_read_ahead.hpp"

#include <algorithm>

namespace zembra {

namespace {

// Whole reads go in pieces of this size so a cancel is seen within one.
constexpr std::size_t piece_size = 1 << 20;
// Requests claimed and not yet taken, at most: bounds the open files and the ring.
constexpr std::size_t max_ahead = 256;

}  // namespace

FileReadAhead::FileReadAhead(const platform::FileSystem& files, std::vector<ReadFolder> folders,
                             std::vector<ReadRequest> requests, std::shared_ptr<const std::atomic<bool>> cancel,
                             unsigned threads, std::uint64_t whole_limit, std::uint64_t budget)
    : files_(files),
      folders_(std::move(folders)),
      requests_(std::move(requests)),
      cancel_(std::move(cancel)),
      whole_limit_(whole_limit),
      budget_(budget),
      slots_(std::min(max_ahead, std::max<std::size_t>(requests_.size(), 1))) {
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), requests_.size());
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

FileReadAhead::~FileReadAhead() {
    for (auto& thread : threads_) thread.request_stop();
    // jthread's destructor joins; the stop requests above wake every reader waiting for room first.
}

ReadResult FileReadAhead::next() {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[taken_ % slots_.size()];
    changed_.wait(lock, [&] { return slot.result.has_value(); });
    ReadResult result = std::move(*slot.result);
    slot.result.reset();
    in_flight_ -= slot.reserved;
    ++taken_;
    changed_.notify_all();
    return result;
}

void FileReadAhead::run(const std::stop_token& stop) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            // Claims go in order, and the request right after every taken one (nothing in flight) always fits.
            const bool go = changed_.wait(lock, stop, [&] {
                if (claimed_ == requests_.size()) return true;
                if (claimed_ - taken_ >= slots_.size()) return false;
                const std::uint64_t next = cost(requests_[claimed_].walked_size);
                return in_flight_ == 0 || in_flight_ + next <= budget_;
            });
            if (!go || claimed_ == requests_.size()) return;
            index = claimed_++;
            slots_[index % slots_.size()].reserved = cost(requests_[index].walked_size);
            in_flight_ += slots_[index % slots_.size()].reserved;
        }
        ReadResult result = read(index);
        std::lock_guard lock(mutex_);
        slots_[index % slots_.size()].result = std::move(result);
        changed_.notify_all();
    }
}

ReadResult FileReadAhead::read(std::size_t index) {
    const ReadRequest& request = requests_[index];
    ReadResult result;
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }
    const ReadFolder& folder = folders_[request.folder];
    const auto options = platform::OpenOptions::read_regular_no_follow();
    auto file = folder.open ? files_.open_in(*folder.open, request.relative, options)
                            : files_.open(folder.path / request.relative, options);
    if (!file) {
        result.open_error = file.error().display();
        return result;
    }
    auto info = (*file)->info();
    if (!info) {
        result.open_error = info.error().display();
        return result;
    }
    // The walk may be long past (a scanned list is kept until the backup starts): a file edited since then is read
    // as it is now, and its bytes in flight counted at its new size.
    result.expected = info->size;
    if (result.expected != request.walked_size) {
        result.modified = info->modified;
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[index % slots_.size()];
        in_flight_ = in_flight_ - slot.reserved + cost(result.expected);
        slot.reserved = cost(result.expected);
    }
    if (result.expected > whole_limit_) {
        result.file = std::move(*file);
        return result;
    }

    // One byte past the expected end, so a file that grew shows it.
    const std::uint64_t limit = result.expected + 1;
    result.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(limit));
    while (result.read < limit) {
        if (cancelled()) {
            result.cancelled = true;
            return result;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - result.read, piece_size));
        auto n = (*file)->read(std::span(result.bytes.get() + result.read, want));
        if (!n) {
            result.read_error = std::move(n.error());
            break;
        }
        if (*n == 0) break;
        result.read += *n;
    }
    return result;
}

}  // namespace zembra
