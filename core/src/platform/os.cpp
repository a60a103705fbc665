/*
 * Names the calling thread, cut to 15 bytes so the name and its terminator fit the system's
 * 16-byte limit.
 */
#include "zembra/platform/os.hpp"

#include <pthread.h>

#include <string>

namespace zembra::platform {

static_assert(!os_name.empty());

void set_current_thread_name(std::string_view name) {
    constexpr std::size_t max_name_bytes = 15;
    const std::string text(name.substr(0, max_name_bytes));
    (void)pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace zembra::platform
