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

// What the user knows a link to a folder as, in texts that refuse to go through one: Windows has junctions too.
#if defined(_WIN32)
inline constexpr std::string_view link_kind_text = "symbolic link or junction";
#else
inline constexpr std::string_view link_kind_text = "symbolic link";
#endif

// Names the calling thread for the system's tools (cut to the 15 bytes the system keeps). Failures are ignored.
void set_current_thread_name(std::string_view name);

}  // namespace zembra::platform
