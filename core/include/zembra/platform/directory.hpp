#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/file.hpp"
#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

// A name in a folder, with the kind of file the listing gave for it where it gave one (not every file system does;
// link_status tells then).
struct ListedName {
    std::string name;
    std::optional<FileKind> kind;
};

// The names in one folder, read one at a time ("." and ".." left out), in the order the system gives them.
class DirectoryListing {
public:
    // Opens the folder at path itself: a link there (even to a folder) is refused, so a link swapped in since the
    // folder was looked at is never followed.
    static std::expected<DirectoryListing, IoError> open_no_follow(const std::filesystem::path& path);
    // Opens the folder at path, following a link there.
    static std::expected<DirectoryListing, IoError> open(const std::filesystem::path& path);

    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    // The next name as stored (any bytes but '/' and NUL); none at the end of the listing.
    std::expected<std::optional<ListedName>, IoError> next();
    // What the system says about the entry `name` of this folder itself (a link is described, not followed), looked
    // up from the open folder: a walk of a deep tree pays no walk from the root per name.
    std::expected<FileInfo, IoError> link_status(const std::string& name) const;
    // The kind of a listed name: the listing's own where it gave one (no call per name of a large tree), otherwise
    // what link_status says; none when that fails too.
    std::optional<FileKind> kind_of(const ListedName& listed) const;

private:
    struct Stream;
    explicit DirectoryListing(std::unique_ptr<Stream> stream);
    static std::expected<DirectoryListing, IoError> open_with(const std::filesystem::path& path, int flags);
    std::unique_ptr<Stream> stream_;
};

// An open folder. Names below it are resolved from the open folder, not from its path again: a folder renamed or
// replaced by a link after it was opened is not followed, and deep trees cost no walk from the root per name.
// Movable, not copyable; its calls may be made from several threads at once.
class Directory {
public:
    // Opens the folder at path itself; a link there (even to a folder) is refused.
    static std::expected<Directory, IoError> open_no_follow(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // The system's handle of the open folder, for the file systems that open files below it.
    int native_handle() const { return fd_.get(); }

    // Creates the folder `relative` below this one (its parent must exist) with mode 0700. A folder already there
    // is accepted as it is; a link or anything else there is errc::not_a_directory.
    std::error_code create_private_dir(const std::filesystem::path& relative) const;

private:
    Directory(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace zembra::platform
