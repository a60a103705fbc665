#pragma once

#include <cstddef>
#include <cstdint>

namespace zembra::platform {

// A large working area, backed by huge pages where the system offers them: filling it then costs a few page
// faults instead of one per 4 KiB page, and reading it at random far fewer address-translation misses. Null when
// the memory cannot be had. Its bytes are not cleared on the way in or out: wipe what must not outlive it.
std::uint8_t* allocate_large_area(std::size_t bytes);
// Gives back an area of allocate_large_area (null is ignored).
void free_large_area(std::uint8_t* area);

}  // namespace zembra::platform
