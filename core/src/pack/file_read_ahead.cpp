#include "pack/file_read_ahead.hpp"

#include <algorithm>
#include <bit>

namespace zembra {

namespace {

// Whole reads go in pieces of this size so a cancel is seen within one.
constexpr std::size_t piece_size = 1 << 20;
// Files claimed and not yet taken, at most: bounds the open files and the ring.
constexpr std::size_t max_ahead = 256;

std::size_t file_count(const std::vector<PackItem>& items) {
    std::size_t count = 0;
    for (const PackItem& item : items)
        count += static_cast<std::size_t>(std::count_if(item.entries.begin(), item.entries.end(),
                                                        [](const EntryView& e) { return e.t == EntryKind::File; }));
    return count;
}

}  // namespace

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      bytes_(std::move(other.bytes_)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
        bytes_ = std::move(other.bytes_);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ReadBuffer::~ReadBuffer() { release(); }

void ReadBuffer::release() {
    if (pool_ != nullptr && bytes_) pool_->give_back(std::move(bytes_), capacity_);
    bytes_ = nullptr;
    pool_ = nullptr;
}

ReadBuffer ReadBufferPool::take(std::size_t size) {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(size, std::size_t{1} << min_class));
    const auto cls = static_cast<std::size_t>(std::countr_zero(capacity)) - min_class;
    {
        const std::lock_guard lock(mutex_);
        if (!free_[cls].empty()) {
            auto bytes = std::move(free_[cls].back());
            free_[cls].pop_back();
            kept_ -= capacity;
            return ReadBuffer(this, std::move(bytes), capacity);
        }
    }
    return ReadBuffer(this, std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity);
}

void ReadBufferPool::give_back(std::unique_ptr<std::uint8_t[]> bytes, std::size_t capacity) {
    const std::lock_guard lock(mutex_);
    if (kept_ + capacity > keep_) return;  // not kept: freed with `bytes`
    free_[static_cast<std::size_t>(std::countr_zero(capacity)) - min_class].push_back(std::move(bytes));
    kept_ += capacity;
}

FileReadAhead::FileReadAhead(const platform::FileSystem& files, const std::vector<PackItem>& items,
                             std::vector<ReadFolder> folders, std::shared_ptr<const std::atomic<bool>> cancel,
                             unsigned threads, std::uint64_t whole_limit, std::uint64_t budget)
    : files_(files),
      items_(items),
      folders_(std::move(folders)),
      cancel_(std::move(cancel)),
      whole_limit_(whole_limit),
      budget_(budget),
      buffers_(budget) {
    const std::size_t files_total = file_count(items_);
    slots_.resize(std::min(max_ahead, std::max<std::size_t>(files_total, 1)));
    cursor_ = next_file(Place{0, 0});
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), files_total);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

FileReadAhead::~FileReadAhead() {
    for (auto& thread : threads_) thread.request_stop();
    // jthread's destructor joins; the stop requests above wake every reader waiting for room first.
}

FileReadAhead::Place FileReadAhead::next_file(Place from) const {
    for (; from.item < items_.size(); ++from.item, from.entry = 0) {
        const auto& entries = items_[from.item].entries;
        for (; from.entry < entries.size(); ++from.entry)
            if (entries[from.entry].t == EntryKind::File) return from;
    }
    return from;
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
        Place place;
        {
            std::unique_lock lock(mutex_);
            // Claims go in order, and the file right after every taken one (nothing in flight) always fits.
            const bool go = changed_.wait(lock, stop, [&] {
                if (at_end()) return true;
                if (claimed_ - taken_ >= slots_.size()) return false;
                const std::uint64_t next = cost(entry_at(cursor_).size.value_or(0));
                return in_flight_ == 0 || in_flight_ + next <= budget_;
            });
            if (!go || at_end()) return;
            index = claimed_++;
            place = cursor_;
            // Past the claimed file at once, so the cursor never looks back at entries the consumer may move.
            cursor_ = next_file(Place{place.item, place.entry + 1});
            Slot& slot = slots_[index % slots_.size()];
            slot.reserved = cost(entry_at(place).size.value_or(0));
            in_flight_ += slot.reserved;
        }
        ReadResult result = read(index, place);
        std::lock_guard lock(mutex_);
        slots_[index % slots_.size()].result = std::move(result);
        changed_.notify_all();
    }
}

ReadResult FileReadAhead::read(std::size_t index, Place place) {
    const EntryView entry = entry_at(place);
    const std::uint64_t walked_size = entry.size.value_or(0);
    ReadResult result;
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }
    const ReadFolder& folder = folders_[place.item];
    const auto options = platform::OpenOptions::read_regular_no_follow();
    auto file =
        folder.open ? files_.open_in(*folder.open, entry.p, options) : files_.open(folder.path / entry.p, options);
    if (!file) {
        result.open_error = file.error().display();
        return result;
    }
    auto info = (*file)->opened_info();
    if (!info) {
        result.open_error = info.error().display();
        return result;
    }
    // The walk may be long past (a scanned list is kept until the backup starts): a file edited since then is read
    // as it is now, and its bytes in flight counted at its new size.
    result.expected = info->size;
    if (result.expected != walked_size) {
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
    result.bytes = buffers_.take(static_cast<std::size_t>(limit));
    while (result.read < limit) {
        if (cancelled()) {
            result.cancelled = true;
            return result;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - result.read, piece_size));
        auto n = (*file)->read(std::span(result.bytes.data() + result.read, want));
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
