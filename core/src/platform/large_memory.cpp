#include "zembra/platform/large_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace zembra::platform {

namespace {

constexpr std::size_t huge_page_size = 2 << 20;

}  // namespace

std::uint8_t* allocate_large_area(std::size_t bytes) {
    const std::size_t rounded = (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
    void* area = std::aligned_alloc(huge_page_size, rounded);
    // Only a hint: where huge pages are off or none is free, the area is made of ordinary pages.
    if (area != nullptr) ::madvise(area, rounded, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(area);
}

void free_large_area(std::uint8_t* area) { std::free(area); }

}  // namespace zembra::platform
