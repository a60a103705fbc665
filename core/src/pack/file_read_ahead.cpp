#include "pack/file_read_ahead.hpp"

#include <algorithm>
#include <bit>

#include "zembra/platform/large_memory.hpp"

namespace zembra {

namespace {

// Whole reads go in pieces of this size so a cancel is seen within one.
constexpr std::size_t piece_size = 1 << 20;
// Files claimed and not yet taken, at most: bounds the open files and the ring.
constexpr std::size_t max_ahead = 256;
// A reader claims up to this many files, or bytes, at a time: one trip through the lock for a run of small files.
constexpr std::size_t claim_files = 16;
constexpr std::uint64_t claim_bytes = 1 << 20;
// Buffers of at least this size are large areas. A fresh buffer of ordinary pages costs a page fault per 4 KiB as it
// is filled, which made a large file's whole read several times slower than its copy from the page cache, and the
// consumer waited for it. From 8 MiB up, rounding to whole huge pages adds little to what a buffer holds.
constexpr std::size_t large_buffer = 8 << 20;

ReadBytes new_read_bytes(std::size_t capacity) {
    if (capacity >= large_buffer)
        if (std::uint8_t* area = platform::allocate_large_area(capacity)) return ReadBytes(area, {true});
    return ReadBytes(new std::uint8_t[capacity], {false});
}

std::size_t file_count(const std::vector<PackItem>& items) {
    std::size_t count = 0;
    for (const PackItem& item : items)
        count += static_cast<std::size_t>(std::count_if(item.entries.begin(), item.entries.end(),
                                                        [](const EntryView& e) { return e.t == EntryKind::File; }));
    return count;
}

}  // namespace

void ReadBytesDeleter::operator()(std::uint8_t* bytes) const {
    if (large)
        platform::free_large_area(bytes);
    else
        delete[] bytes;
}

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
    return ReadBuffer(this, new_read_bytes(capacity), capacity);
}

void ReadBufferPool::give_back(ReadBytes bytes, std::size_t capacity) {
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
    ring_size_ = std::min(max_ahead, std::max<std::size_t>(files_total, 1));
    slots_ = std::make_unique<Slot[]>(ring_size_);
    cursor_ = next_file(Place{0, 0});
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), files_total);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

FileReadAhead::~FileReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    // jthread's destructor joins; every reader sees stopping_ once its file is read, or at once when waiting.
}

FileReadAhead::Place FileReadAhead::next_file(Place from) const {
    for (; from.item < items_.size(); ++from.item, from.entry = 0) {
        const auto& entries = items_[from.item].entries;
        for (; from.entry < entries.size(); ++from.entry)
            if (entries[from.entry].t == EntryKind::File) return from;
    }
    return from;
}

bool FileReadAhead::room_for(std::size_t slots_wanted) const {
    if (claimed_ - taken_ + slots_wanted > ring_size_) return false;
    const std::uint64_t in_flight = in_flight_;
    return in_flight == 0 || in_flight + cost(entry_at(cursor_).size.value_or(0)) <= budget_;
}

// The waits below pair a flag with what the other side stores, both sequentially consistent: a side about to sleep
// sets its flag and then looks again, the other stores and then looks at the flag, so one of them sees the other's
// store and no wake is lost.
ReadResult FileReadAhead::next() {
    const std::size_t index = taken_.load(std::memory_order_relaxed);
    Slot& slot = slots_[index % ring_size_];
    if (!slot.ready) {
        std::unique_lock lock(mutex_);
        // Readers asleep while the file waited for may not be claimed yet: wake them first.
        wake_readers(1);
        consumer_waits_ = true;
        filled_.wait(lock, [&] { return slot.ready.load(); });
        consumer_waits_ = false;
    }
    ReadResult result = std::move(*slot.result);
    slot.result.reset();
    slot.ready.store(false, std::memory_order_relaxed);
    in_flight_ -= slot.reserved;
    ++freed_files_;
    freed_bytes_ += slot.reserved;
    taken_ = index + 1;
    // Sleeping readers are woken once a claim's worth of files or bytes was freed (a large file frees that at
    // once), and only for room for a whole claim: each check costs the lock.
    if (readers_waiting_ > 0 && (freed_files_ >= claim_files || freed_bytes_ >= claim_bytes)) {
        freed_files_ = 0;
        freed_bytes_ = 0;
        const std::lock_guard lock(mutex_);
        wake_readers(std::min(claim_files, ring_size_));
    }
    return result;
}

void FileReadAhead::wake_readers(std::size_t slots_wanted) {
    if (readers_waiting_ > 0 && !at_end() && room_for(slots_wanted)) room_.notify_all();
}

void FileReadAhead::run() {
    struct Claim {
        std::size_t index;
        Place place;
    };
    std::vector<Claim> claims;
    claims.reserve(claim_files);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Claims go in order, and the file right after every taken one (nothing in flight) always fits.
            ++readers_waiting_;
            room_.wait(lock, [&] { return stopping_ || at_end() || room_for(1); });
            --readers_waiting_;
            if (stopping_ || at_end()) return;
            std::uint64_t bytes = 0;
            do {
                const std::size_t index = claimed_++;
                const Place place = cursor_;
                // Past the claimed file at once, so the cursor never looks back at entries the consumer may move.
                cursor_ = next_file(Place{place.item, place.entry + 1});
                Slot& slot = slots_[index % ring_size_];
                slot.reserved = cost(entry_at(place).size.value_or(0));
                in_flight_ += slot.reserved;
                bytes += slot.reserved;
                claims.push_back({index, place});
            } while (claims.size() < claim_files && bytes < claim_bytes && !at_end() && room_for(1));
        }
        for (const Claim& claim : claims) {
            Slot& slot = slots_[claim.index % ring_size_];
            slot.result = read(claim.index, claim.place);
            slot.ready = true;
            if (consumer_waits_ && claim.index == taken_) {
                const std::lock_guard lock(mutex_);
                filled_.notify_one();
            }
            // The files claimed and not read are left unread: nothing takes them any more.
            if (stopping_) return;
        }
        claims.clear();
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
        Slot& slot = slots_[index % ring_size_];
        in_flight_ += cost(result.expected);
        in_flight_ -= slot.reserved;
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
        // A read of a regular file stops short only at its end: one that ends at the expected size saves asking
        // again for the 0 that would say so (a system call per file, for a tree of small files).
        if (result.read == result.expected && *n < want) break;
    }
    return result;
}

}  // namespace zembra
