#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zembra/io/io_error.hpp"

namespace zembra::platform {

// The names in one folder, read one at a time ("." and ".." left out), in the order the system gives them.
class DirectoryListing {
public:
    // Opens the folder at path itself: a link there (even to a folder) is refused, so a link swapped in since the
    // folder was looked at is never followed.
    static std::expected<DirectoryListing, IoError> open_no_follow(const std::filesystem::path& path);

    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    // The next name as stored (any bytes but '/' and NUL); none at the end of the listing.
    std::expected<std::optional<std::string>, IoError> next();

private:
    struct Stream;
    explicit DirectoryListing(std::unique_ptr<Stream> stream);
    std::unique_ptr<Stream> stream_;
};

}  // namespace zembra::platform
