#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/platform/directory.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// A folder whose files are read: held open when it could be, so each file is opened relative to it; otherwise each
// file is opened by its whole path and meets its own error.
struct ReadFolder {
    std::filesystem::path path;
    std::optional<platform::Directory> open;
};

class ReadBufferPool;

// A read buffer's memory: a large one comes from platform::allocate_large_area (huge pages where the system has
// them, so filling it costs a few page faults instead of one per 4 KiB), a small one from new[].
struct ReadBytesDeleter {
    bool large = false;
    void operator()(std::uint8_t* bytes) const;
};
using ReadBytes = std::unique_ptr<std::uint8_t[], ReadBytesDeleter>;

// The bytes of one whole read, in a buffer that goes back to its pool when released.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ReadBuffer(ReadBuffer&& other) noexcept;
    ReadBuffer& operator=(ReadBuffer&& other) noexcept;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer();

    std::uint8_t* data() const { return bytes_.get(); }

private:
    friend class ReadBufferPool;
    ReadBuffer(ReadBufferPool* pool, ReadBytes bytes, std::size_t capacity)
        : pool_(pool), bytes_(std::move(bytes)), capacity_(capacity) {}
    void release();

    ReadBufferPool* pool_ = nullptr;
    ReadBytes bytes_;
    std::size_t capacity_ = 0;
};

// Buffers of whole reads, kept for the next files once released, so files read one after another reuse memory
// that is already mapped instead of asking the allocator (and the kernel, for large ones) each time. Sizes are
// rounded up to powers of two; the free buffers kept hold at most `keep` bytes. Any thread may take and release.
class ReadBufferPool {
public:
    explicit ReadBufferPool(std::uint64_t keep) : keep_(keep) {}
    ReadBufferPool(const ReadBufferPool&) = delete;
    ReadBufferPool& operator=(const ReadBufferPool&) = delete;

    // A buffer of at least size bytes, never zeroed.
    ReadBuffer take(std::size_t size);

private:
    friend class ReadBuffer;
    void give_back(ReadBytes bytes, std::size_t capacity);

    static constexpr std::size_t min_class = 12;  // 4 KiB
    static constexpr std::size_t classes = 64 - min_class;

    const std::uint64_t keep_;
    std::mutex mutex_;
    std::vector<ReadBytes> free_[classes];
    std::uint64_t kept_ = 0;
};

// What came of one file.
struct ReadResult {
    std::optional<std::string> open_error;  // why the open failed
    std::uint64_t expected = 0;             // the size once open
    std::optional<std::int64_t> modified;   // the modification time once open, when the size is not the walk's
    std::unique_ptr<platform::File> file;   // files over the whole-read limit: the opened file
    ReadBuffer bytes;                       // whole reads: the bytes read, never zeroed beyond them
    std::uint64_t read = 0;                 // whole reads: how many
    std::optional<IoError> read_error;      // whole reads: the failure that ended the read early
    bool cancelled = false;                 // the cancel flag was seen before the file was read
};

// Opens the file entries of the items in order and reads those of at most whole_limit bytes once open whole, on
// threads of its own, ahead of the consumer. Each item's files are read below folders[its index]. The whole reads
// not yet taken hold at most budget bytes (a file that grew since the walk may pass it once), but the next file in
// order is always admitted so the consumer never waits on the budget. Destroying it stops the readers (a file being
// read is read to its end) and joins them, whatever the consumer's state.
//
// The items are read in place: they must outlive the read-ahead and keep their entry lists where they are. The
// readers look at an entry only until its result is taken, so the consumer may change or move the entries whose
// results it has taken (and the folder and link entries before them), and nothing else.
class FileReadAhead {
public:
    // files must outlive the read-ahead and allow opens from several threads at once.
    FileReadAhead(const platform::FileSystem& files, const std::vector<PackItem>& items,
                  std::vector<ReadFolder> folders, std::shared_ptr<const std::atomic<bool>> cancel, unsigned threads,
                  std::uint64_t whole_limit, std::uint64_t budget);
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;
    ~FileReadAhead();

    // The result of the next file entry in order, waiting for it if need be. Called once per file entry.
    ReadResult next();

private:
    // A file entry: the item's index and the entry's.
    struct Place {
        std::size_t item = 0;
        std::size_t entry = 0;
    };
    // A file's place in the ring. Its reader owns it from the claim until it sets `ready`, the consumer from then
    // until it takes the result: the result passes without the lock.
    struct Slot {
        std::optional<ReadResult> result;
        std::uint64_t reserved = 0;  // bytes counted in flight for it
        std::atomic<bool> ready = false;
    };

    void run();
    ReadResult read(std::size_t index, Place place);
    // Whether a reader may claim the file at the cursor: a slot is free and its bytes fit the budget (or nothing
    // is in flight). `slots_wanted` free slots are asked for.
    bool room_for(std::size_t slots_wanted) const;
    // Wakes the sleeping readers when room_for(slots_wanted). Called with the lock held.
    void wake_readers(std::size_t slots_wanted);
    // Moves the cursor from `from` to the next file entry in order (or past the last item).
    Place next_file(Place from) const;
    bool at_end() const { return cursor_.item == items_.size(); }
    EntryView entry_at(Place place) const { return items_[place.item].entries[place.entry]; }
    // Bytes a whole read of size bytes holds.
    std::uint64_t cost(std::uint64_t size) const { return size <= whole_limit_ ? size + 1 : 0; }
    bool cancelled() const { return cancel_ && cancel_->load(); }

    const platform::FileSystem& files_;
    const std::vector<PackItem>& items_;
    const std::vector<ReadFolder> folders_;
    const std::shared_ptr<const std::atomic<bool>> cancel_;
    const std::uint64_t whole_limit_;
    const std::uint64_t budget_;
    ReadBufferPool buffers_;

    // The lock guards the claims. A result and the room it frees pass without it, and each side takes it only to
    // wake the other when that one sleeps: the consumer when the file it waits for is in, the readers when room for
    // a whole claim was freed. A lock per small file on both sides made them sleep on each other most of the time.
    std::mutex mutex_;
    std::condition_variable filled_;  // the consumer's
    std::condition_variable room_;    // the readers'
    std::atomic<bool> consumer_waits_ = false;
    std::atomic<std::size_t> readers_waiting_ = 0;
    std::atomic<bool> stopping_ = false;
    std::unique_ptr<Slot[]> slots_;  // a ring: file i lives in slot i % ring_size_ while claimed and not yet taken
    std::size_t ring_size_ = 0;
    Place cursor_;                              // the next file entry to claim
    std::size_t claimed_ = 0;                   // files handed to readers so far
    std::atomic<std::size_t> taken_ = 0;        // results handed to the consumer so far
    std::atomic<std::uint64_t> in_flight_ = 0;  // bytes of whole reads claimed and not yet taken
    // The consumer's own: files and bytes it freed since it last looked for sleeping readers to wake.
    std::size_t freed_files_ = 0;
    std::uint64_t freed_bytes_ = 0;
    // Last: started once everything above exists, and joined (after stopping_ is set) before any of it goes.
    std::vector<std::jthread> threads_;
};

}  // namespace zembra
