#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/file.hpp"

namespace zembra::platform {

// The content of the regular file at path, opened without following a link there and without waiting on a FIFO
// or device: a link or any other kind of file is "not a regular file", more than max_bytes is "file is larger
// than {max_bytes} bytes". A missing file is kind NotFound.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes bytes into temp (created, or cut to empty; a link there is refused), makes them durable and renames temp
// over target, replacing it in one step. On failure temp is removed and target is left as it was.
std::expected<void, IoError> replace_file_durably(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes);

// Creates path only when no entry of that name exists (a dangling link counts as existing: kind AlreadyExists),
// then writes bytes into it. The value tells whether all bytes were written; the file exists either way.
std::expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes over the file at path (created, or cut to empty). Links are followed.
std::expected<void, IoError> overwrite_file(const std::filesystem::path& path, std::string_view bytes);

// What the system says about the file at path, following links.
std::expected<FileInfo, IoError> file_status(const std::filesystem::path& path);

// What the system says about path itself: a link is described, not followed.
std::expected<FileInfo, IoError> link_status(const std::filesystem::path& path);

// The target text of the link at path, as stored.
std::expected<std::string, IoError> read_link(const std::filesystem::path& path);

// The last-modification time in whole Unix seconds (sub-second part dropped), following links; none when it
// cannot be read.
std::optional<std::int64_t> modified_unix_seconds(const std::filesystem::path& path);

// Whether path names a regular file itself (a link to one does not count).
bool is_regular_file_no_follow(const std::filesystem::path& path);

// Whether path names a folder itself (a link to one does not count).
bool is_directory_no_follow(const std::filesystem::path& path);

// This process's id.
std::uint32_t current_process_id();

}  // namespace zembra::platform
