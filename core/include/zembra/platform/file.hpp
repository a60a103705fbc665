#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zembra/io/io_error.hpp"

// Open files, and the file system that opens them. Every file the core reads or writes by descriptor is opened
// through a FileSystem, so tests can pass one that fails reads, writes or syncs (a full disk, a bad sector) where
// the real one would not.

namespace zembra::platform {

enum class FileKind { Regular, Directory, Link, Other };

// What the system says about a file.
struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::int64_t modified = 0;        // last modification, whole Unix seconds (rounded down)
    std::int64_t modified_nanos = 0;  // the sub-second part of the last modification, 0 to 999,999,999
    std::uint32_t permissions = 0;    // the permission bits for owner, group and others (0777)
    bool owned_by_user = false;       // the effective user of this process owns it
};

enum class OpenAccess { Read, Write, ReadWrite };

enum class OpenCreation {
    Existing,          // the file must exist
    CreateOrOpen,      // created when missing, otherwise opened as it is
    CreateOrTruncate,  // created when missing, otherwise cut to empty
    CreateNew,         // created; anything already there (a dangling link too) is kind AlreadyExists
};

struct OpenOptions {
    OpenAccess access = OpenAccess::Read;
    OpenCreation creation = OpenCreation::Existing;
    bool follow_links = true;   // false: a link at the path itself is refused
    bool non_blocking = false;  // a FIFO or device never makes the open (or a read) wait
    bool regular_only = false;  // anything but a regular file, checked on the opened file, is "not a regular file"
    std::uint32_t mode = 0600;  // permission bits of a created file

    // Reading a file that must be regular, never through a link and never waiting on a FIFO or device.
    static OpenOptions read_regular_no_follow() {
        return OpenOptions{OpenAccess::Read, OpenCreation::Existing, false, true, true, 0600};
    }
};

// One open file. Interrupted calls are repeated inside; every other failure is returned. Not copyable; used by
// one thread at a time. The destructor closes the file and ignores a failure to do so: call close() to see it.
class File {
public:
    virtual ~File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Up to out.size() bytes from the current position; 0 only at the end (or for an empty out).
    virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
    // Up to out.size() bytes from offset, leaving the current position alone; 0 only at the end.
    virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Writes some of bytes at the current position and says how many; 0 means it took none of a non-empty run.
    virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
    // Makes the written bytes durable.
    virtual std::expected<void, IoError> sync() = 0;
    // Asks the system to start writing the bytes in [offset, offset + length) to the disk, without waiting for it,
    // so that a later sync() has less left to wait for. Only a hint (nothing by default): failures show at sync().
    virtual void start_write_back(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
    virtual std::expected<FileInfo, IoError> info() = 0;
    // What info() said as the file was opened, for a file opened regular_only (the open looked already, and a pack
    // of many small files need not ask twice); info() otherwise.
    virtual std::expected<FileInfo, IoError> opened_info() { return info(); }
    // Cuts the file to empty.
    virtual std::expected<void, IoError> truncate() = 0;
    // Closes the file; every later call fails.
    virtual std::expected<void, IoError> close() = 0;

protected:
    File() = default;
};

class Directory;

// Opens files. The system's own lives for the whole process; a test's must outlive the files it opened. Opening is
// safe from several threads at once.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                               const OpenOptions& options) const = 0;
    // Opens `relative` below the open folder `dir`. The system's file system resolves it from the open folder; by
    // default it is opened by its whole path (dir.path() / relative).
    virtual std::expected<std::unique_ptr<File>, IoError> open_in(const Directory& dir,
                                                                  const std::filesystem::path& relative,
                                                                  const OpenOptions& options) const;
};

// The operating system's files.
const FileSystem& system_file_system();

// Writes all of bytes: a write that takes nothing fails with kind WriteZero, "failed to write whole buffer".
std::expected<void, IoError> write_all(File& file, std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_all(File& file, std::string_view bytes);

// Reads from the current position to the end. More than max_bytes fails with "file is larger than {max_bytes}
// bytes" before more is held in memory.
std::expected<std::string, IoError> read_to_end(File& file, std::uint64_t max_bytes);

}  // namespace zembra::platform
