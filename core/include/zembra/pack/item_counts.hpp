#pragma once

#include <algorithm>
#include <cstdint>

#include "zembra/pack/pack.hpp"

namespace zembra {

// The number of file entries of the item.
inline std::uint64_t file_entry_count(const PackItem& item) {
    return static_cast<std::uint64_t>(std::count_if(item.entries.begin(), item.entries.end(),
                                                    [](const EntryView& e) { return e.t == EntryKind::File; }));
}

// Whether the item holds anything that a restore would write besides folders.
inline bool has_file_or_link(const PackItem& item) {
    return std::any_of(item.entries.begin(), item.entries.end(),
                       [](const EntryView& e) { return e.t != EntryKind::Dir; });
}

}  // namespace zembra
