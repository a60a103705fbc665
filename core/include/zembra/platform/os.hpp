#pragma once

#include <string_view>

namespace zembra::platform {

// Names the system the program runs on, as written into manifests and shown by the shell.
#if defined(_WIN32)
inline constexpr std::string_view os_name = "windows";
#else
inline constexpr std::string_view os_name = "linux";
#endif

// The device that discards writes and reads as empty.
#if defined(_WIN32)
inline constexpr std::string_view null_device = "NUL";
#else
inline constexpr std::string_view null_device = "/dev/null";
#endif

}  // namespace zembra::platform
