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

// Names the calling thread for the system's tools (cut to the 15 bytes the system keeps). Failures are ignored.
void set_current_thread_name(std::string_view name);

}  // namespace zembra::platform
