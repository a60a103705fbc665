#include "zembra/platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/stat_info.hpp"

namespace zembra::platform {
namespace {

std::expected<std::unique_ptr<File>, IoError> open_file(const std::filesystem::path& path, OpenAccess access,
                                                        OpenCreation creation, bool follow_links) {
    OpenOptions options;
    options.access = access;
    options.creation = creation;
    options.follow_links = follow_links;
    return system_file_system().open(path, options);
}

// Makes a rename inside dir survive a crash; a failure only weakens durability, so it is not reported.
void sync_directory(const std::filesystem::path& dir) {
    auto file =
        open_file(dir.empty() ? std::filesystem::path(".") : dir, OpenAccess::Read, OpenCreation::Existing, true);
    if (file) (void)(*file)->sync();
}

std::expected<void, IoError> write_and_sync(const std::filesystem::path& temp, std::string_view bytes) {
    auto file = open_file(temp, OpenAccess::Write, OpenCreation::CreateOrTruncate, false);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto ok = write_all(**file, bytes); !ok) return ok;
    if (auto ok = (*file)->sync(); !ok) return ok;
    return (*file)->close();
}

std::expected<FileInfo, IoError> stat_path(const std::filesystem::path& path, bool follow_links) {
    struct stat st {};
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return info_from_stat(st);
}

}  // namespace

std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto file = system_file_system().open(path, OpenOptions::read_regular_no_follow());
    if (!file) return std::unexpected(std::move(file.error()));
    return read_to_end(**file, max_bytes);
}

std::expected<void, IoError> replace_file_durably(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes) {
    auto written = write_and_sync(temp, bytes);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = std::unexpected(IoError::from_errno(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_directory(target.parent_path());
    return {};
}

std::expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = open_file(path, OpenAccess::Write, OpenCreation::CreateNew, false);
    if (!file) return std::unexpected(std::move(file.error()));
    return write_all(**file, bytes).has_value();
}

std::expected<void, IoError> overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = open_file(path, OpenAccess::Write, OpenCreation::CreateOrTruncate, true);
    if (!file) return std::unexpected(std::move(file.error()));
    return write_all(**file, bytes);
}

std::expected<FileInfo, IoError> file_status(const std::filesystem::path& path) { return stat_path(path, true); }

std::expected<FileInfo, IoError> link_status(const std::filesystem::path& path) { return stat_path(path, false); }

std::expected<std::string, IoError> read_link(const std::filesystem::path& path) {
    auto status = link_status(path);
    if (!status) return std::unexpected(std::move(status.error()));
    std::string target(static_cast<std::size_t>(status->size) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(IoError::from_errno(errno));
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);  // the link grew since it was looked at
    }
}

std::optional<std::int64_t> modified_unix_seconds(const std::filesystem::path& path) {
    auto status = file_status(path);
    if (!status) return std::nullopt;
    return status->modified;
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
    auto status = link_status(path);
    return status && status->kind == FileKind::Regular;
}

bool is_directory_no_follow(const std::filesystem::path& path) {
    auto status = link_status(path);
    return status && status->kind == FileKind::Directory;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace zembra::platform
