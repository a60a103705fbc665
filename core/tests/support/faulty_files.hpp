#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zembra/platform/file.hpp"

namespace zembra::test {

// Opens real files, like the system's file system, but fails chosen calls on them with a chosen system error: a
// full disk (ENOSPC) on write, a bad sector (EIO) on read, a failed fsync. A fault may let some bytes pass first,
// so a failure part-way through a file can be shown.
class FaultyFileSystem final : public platform::FileSystem {
public:
    enum class Call { Read, Write, Sync };
    struct Fault {
        Call call;
        std::string file_name;    // the last component of the paths it applies to
        int error;                // errno value of the failure
        std::uint64_t after = 0;  // bytes that read or write still pass before failing
    };

    void add(Fault fault) { faults_.push_back(std::move(fault)); }

    std::expected<std::unique_ptr<platform::File>, IoError> open(const std::filesystem::path& path,
                                                                 const platform::OpenOptions& options) const override;

private:
    std::vector<Fault> faults_;
};

}  // namespace zembra::test
