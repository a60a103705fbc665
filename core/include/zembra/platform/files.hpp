#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/io/io_error.hpp"

namespace zembra::platform {

// The whole content of the file at path (links followed). A missing file is kind NotFound.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// Writes bytes into temp (created, or cut to empty; a link there is refused), makes them durable and renames temp
// over target, replacing it in one step. On failure temp is removed and target is left as it was.
std::expected<void, IoError> replace_file_durably(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes);

// Creates path only when no entry of that name exists (a dangling link counts as existing: kind AlreadyExists),
// then writes bytes into it. The value tells whether all bytes were written; the file exists either way.
std::expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes over the file at path (created, or cut to empty). Links are followed.
std::expected<void, IoError> overwrite_file(const std::filesystem::path& path, std::string_view bytes);

struct FileStatus {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last modification, whole Unix seconds (sub-second part dropped)
};

// The length and last-modification time of the file at path, following links.
std::expected<FileStatus, IoError> file_status(const std::filesystem::path& path);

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
