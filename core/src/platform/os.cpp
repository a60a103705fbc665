#include "zembra/platform/os.hpp"

static_assert(!zembra::platform::os_name.empty());
