#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/unique_fd.hpp"

// The file operations with which a restore writes into the user's folders. None of them replaces or follows
// anything: a move or a creation into a name that is taken is refused by the kernel (AlreadyExists), and a link is
// always seen as a link. Every operation goes through one interface, so that tests can put a fault-injecting
// implementation (a full disk, a failing flush) in place of the system's.

namespace zembra::platform {

// What a path names itself, read without following a link at its end.
enum class NodeKind {
    Missing,  // nothing of that name (ENOENT)
    Folder,   // a real folder
    Link,     // a symbolic link, whatever it points at
    File,     // a regular file
    Other,    // a FIFO, socket or device
};

struct NodeInfo {
    NodeKind kind = NodeKind::Missing;
    std::uint64_t size = 0;  // bytes of a regular file
    std::uint32_t mode = 0;  // permission bits (07777)
};

// A regular file opened for reading, with its length at opening time.
struct OpenedRegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

class NoClobberFiles {
public:
    NoClobberFiles() = default;
    NoClobberFiles(const NoClobberFiles&) = delete;
    NoClobberFiles& operator=(const NoClobberFiles&) = delete;
    virtual ~NoClobberFiles() = default;

    // What `path` names itself (lstat). Only a failure other than "not found" is an error.
    virtual std::expected<NodeInfo, IoError> inspect(const std::filesystem::path& path) const = 0;
    // The text stored in the symbolic link at `path`, as stored.
    virtual std::expected<std::string, IoError> read_link(const std::filesystem::path& path) const = 0;

    // Opens `path` for reading only when it is a regular file itself: a link at the end is refused, and a FIFO or
    // device is refused without blocking on it.
    virtual std::expected<OpenedRegularFile, IoError> open_regular_file(const std::filesystem::path& path) const = 0;
    // Reads up to out.size() bytes; 0 at the end of the file. Interrupted reads are repeated.
    virtual std::expected<std::size_t, IoError> read(int fd, std::span<std::uint8_t> out) const = 0;

    // Creates exactly `path` as a new folder with `mode` (before the umask); anything there is AlreadyExists.
    virtual std::expected<void, IoError> make_folder(const std::filesystem::path& path, std::uint32_t mode) = 0;
    // Creates `path` and its missing parents with `mode` (before the umask). The deepest existing folder must be a
    // real folder (links above it are the user's own layout and are followed); every folder made below it is
    // entered without following a link, so a link swapped in meanwhile is refused and nothing is made through it.
    virtual std::expected<void, IoError> make_folders(const std::filesystem::path& path, std::uint32_t mode) = 0;
    // Creates `path` as a new file for writing with exactly `mode` from its first byte (O_CREAT|O_EXCL|O_NOFOLLOW,
    // then fchmod, so the umask cannot widen or narrow it); anything there, a dangling link included, is
    // AlreadyExists.
    virtual std::expected<UniqueFd, IoError> create_new_file(const std::filesystem::path& path, std::uint32_t mode) = 0;
    // Creates a file without a name in `folder`, with exactly `mode` from its first byte, so that nothing is left
    // behind if the process dies while writing it. Unsupported where the file system or the system cannot (then
    // a caller writes a named file instead).
    virtual std::expected<UniqueFd, IoError> create_unnamed_file(const std::filesystem::path& folder,
                                                                 std::uint32_t mode) = 0;
    // Gives the unnamed file open as `fd` the name `path` in its folder; anything there is AlreadyExists.
    virtual std::expected<void, IoError> name_file(int fd, const std::filesystem::path& path) = 0;

    // Writes all bytes; a full disk is StorageFull or QuotaExceeded.
    virtual std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) = 0;
    // Moves up to `max` bytes from the current offset of `from` to that of `to` inside the kernel where it can,
    // through `buffer` where it cannot. Returns the bytes moved; 0 at the end of `from`.
    virtual std::expected<std::size_t, IoError> copy_piece(int from, int to, std::size_t max,
                                                           std::span<std::uint8_t> buffer) = 0;
    // Starts writing what the file holds so far to the disk without waiting for it, so that a flush that follows
    // does not find the whole file still to be written. Only a hint: nothing is reported.
    virtual void start_writeback(int fd) = 0;
    virtual std::expected<void, IoError> set_mode(int fd, std::uint32_t mode) = 0;
    // Sets the modification time to `unix_seconds` (whole seconds); the access time is left as it is.
    virtual std::expected<void, IoError> set_modified(int fd, std::int64_t unix_seconds) = 0;
    // Makes the file's bytes and metadata durable (fsync).
    virtual std::expected<void, IoError> sync(int fd) = 0;
    // Closes the file and reports what the close itself reports (a network file system may fail here).
    virtual std::expected<void, IoError> close(UniqueFd fd) = 0;
    // Makes the names inside folder `path` durable; a restore calls it after moving into that folder.
    virtual std::expected<void, IoError> sync_folder(const std::filesystem::path& path) = 0;

    // Gives `from` the name `to` in one step that the kernel refuses with AlreadyExists when `to` exists
    // (renameat2 RENAME_NOREPLACE). Where the file system lacks that, a non-folder is linked to the new name and
    // unlinked from the old one (link refuses a taken name too); a folder is then refused, never overwritten.
    virtual std::expected<void, IoError> move_no_replace(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) = 0;
    // Creates a symbolic link at `path` holding `target` as given; anything at `path` is AlreadyExists.
    virtual std::expected<void, IoError> make_symlink(const std::string& target, const std::filesystem::path& path) = 0;
    // Removes the non-folder at `path` (a link itself, never its target).
    virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path) = 0;
    // Removes `path` with everything below it; links met are removed, never followed. A missing path is success.
    virtual std::expected<void, IoError> remove_tree(const std::filesystem::path& path) = 0;
    // Sets the permission bits of `path` itself; a link at `path` is refused (fchmodat AT_SYMLINK_NOFOLLOW).
    virtual std::expected<void, IoError> set_mode_no_follow(const std::filesystem::path& path, std::uint32_t mode) = 0;
};

// The operating system's implementation; lives for the whole process and keeps no state.
NoClobberFiles& system_files();

// Whether the error means that the disk or the user's quota is full.
inline bool is_storage_full(const IoError& error) {
    return error.kind == IoError::Kind::StorageFull || error.kind == IoError::Kind::QuotaExceeded;
}

}  // namespace zembra::platform
