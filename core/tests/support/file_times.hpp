#pragma once

#include <cstdint>
#include <filesystem>

namespace zembra::test {

// Sets the last-modification time of path itself (a link is not followed) to whole Unix seconds.
void set_modified_unix_seconds(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace zembra::test
