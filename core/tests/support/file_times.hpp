#pragma once

#include <cstdint>
#include <filesystem>

namespace zembra::test {

// Sets the last-modification time of path itself (a link is not followed) to whole Unix seconds.
void set_modified_unix_seconds(const std::filesystem::path& path, std::int64_t seconds);

// The permission bits (07777) of path itself; throws when it cannot be read.
unsigned permission_bits(const std::filesystem::path& path);

}  // namespace zembra::test
