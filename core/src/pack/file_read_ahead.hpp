#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/directory.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// A folder whose files are read: held open when it could be, so each file is opened relative to it; otherwise each
// file is opened by its whole path and meets its own error.
struct ReadFolder {
    std::filesystem::path path;
    std::optional<platform::Directory> open;
};

// One file to read ahead: below which folder, where, and how many bytes the walk saw.
struct ReadRequest {
    std::size_t folder = 0;  // index into the read-ahead's folders
    std::filesystem::path relative;
    std::uint64_t walked_size = 0;
};

// What came of one request.
struct ReadResult {
    std::optional<std::string> open_error;  // why the open failed
    std::uint64_t expected = 0;             // the size once open
    std::optional<std::int64_t> modified;   // the modification time once open, when the size is not the walk's
    std::unique_ptr<platform::File> file;   // files over the whole-read limit: the opened file
    std::unique_ptr<std::uint8_t[]> bytes;  // whole reads: the bytes read, never zeroed beyond them
    std::uint64_t read = 0;                 // whole reads: how many
    std::optional<IoError> read_error;      // whole reads: the failure that ended the read early
    bool cancelled = false;                 // the cancel flag was seen before the file was read
};

// Opens the requested files and reads those of at most whole_limit bytes once open whole, on threads of its own, in
// the requests' order, ahead of the consumer. The whole reads not yet taken hold at most budget bytes (a file that
// grew since the walk may pass it once), but the next one in order is always admitted so the consumer never waits
// on the budget. Destroying it stops the readers (a file being read is read to its end)
// and joins them, whatever the consumer's state.
class FileReadAhead {
public:
    // files must outlive the read-ahead and allow opens from several threads at once.
    FileReadAhead(const platform::FileSystem& files, std::vector<ReadFolder> folders, std::vector<ReadRequest> requests,
                  std::shared_ptr<const std::atomic<bool>> cancel, unsigned threads, std::uint64_t whole_limit,
                  std::uint64_t budget);
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;
    ~FileReadAhead();

    // The result of the next request in order, waiting for it if need be. Called once per request.
    ReadResult next();

private:
    struct Slot {
        std::optional<ReadResult> result;
        std::uint64_t reserved = 0;  // bytes counted in flight for it
    };

    void run(const std::stop_token& stop);
    ReadResult read(std::size_t index);
    // Bytes a whole read of size bytes holds.
    std::uint64_t cost(std::uint64_t size) const { return size <= whole_limit_ ? size + 1 : 0; }
    bool cancelled() const { return cancel_ && cancel_->load(); }

    const platform::FileSystem& files_;
    const std::vector<ReadFolder> folders_;
    const std::vector<ReadRequest> requests_;
    const std::shared_ptr<const std::atomic<bool>> cancel_;
    const std::uint64_t whole_limit_;
    const std::uint64_t budget_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Slot> slots_;      // a ring: request i lives in slot i % size while claimed and not yet taken
    std::size_t claimed_ = 0;      // requests handed to readers so far
    std::size_t taken_ = 0;        // results handed to the consumer so far
    std::uint64_t in_flight_ = 0;  // bytes of whole reads claimed and not yet taken
    // Last: started once everything above exists, and stopped and joined before any of it goes.
    std::vector<std::jthread> threads_;
};

}  // namespace zembra
