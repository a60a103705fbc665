#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/platform/unique_fd.hpp"

namespace zembra::platform {

// A temporary file that is written without a name where the file system allows it and named only once whole, so
// a process killed while writing leaves nothing behind. Where it has a name it is removed again unless it was moved
// into place.
class TempFile {
public:
    TempFile(NoClobberFiles& files, std::filesystem::path path) : files_(files), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_) (void)files_.close(std::move(fd_));
        if (named_) (void)files_.remove_file(path_);
    }

    // With exactly `mode` before the first byte; under its name only where the file system cannot do without one.
    std::expected<void, IoError> create(std::uint32_t mode) {
        auto unnamed = files_.create_unnamed_file(path_.parent_path(), mode);
        if (unnamed) {
            fd_ = std::move(*unnamed);
            return {};
        }
        if (unnamed.error().kind != IoError::Kind::Unsupported) return std::unexpected(std::move(unnamed.error()));
        auto fd = files_.create_new_file(path_, mode);
        if (!fd) return std::unexpected(std::move(fd.error()));
        fd_ = std::move(*fd);
        named_ = true;
        return {};
    }
    int fd() const { return fd_.get(); }
    // Gives the whole file its temporary name; a file created with that name already has it.
    std::expected<void, IoError> name() {
        if (named_) return {};
        if (auto named = files_.name_file(fd_.get(), path_); !named) return named;
        named_ = true;
        return {};
    }
    std::expected<void, IoError> close() { return files_.close(std::move(fd_)); }
    const std::filesystem::path& path() const { return path_; }
    void moved_into_place() { named_ = false; }

private:
    NoClobberFiles& files_;
    std::filesystem::path path_;
    UniqueFd fd_;
    bool named_ = false;
};

}  // namespace zembra::platform
