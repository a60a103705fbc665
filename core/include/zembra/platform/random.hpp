#pragma once

#include <cstdint>
#include <span>

namespace zembra::platform {

// Fills the buffer from the operating system's random source (getrandom), retrying interrupted and short reads.
// Returns false when the source fails; there is no weaker fallback.
[[nodiscard]] bool os_random_fill(std::span<std::uint8_t> out);

}  // namespace zembra::platform
