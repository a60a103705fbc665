#pragma once

#include <cstdint>
#include <string>

namespace zembra {

// What the pack writer tells its progress callback; lives only for the duration of one call.
struct PackProgress {
    std::string path;              // the current file: the item's name, '/', the entry's p
    std::uint64_t files_done = 0;  // files captured so far in this pack, over all items
    std::uint64_t bytes_done = 0;  // file bytes written to the archive so far in this pack
};

}  // namespace zembra
