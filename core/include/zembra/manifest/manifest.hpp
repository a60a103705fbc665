#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zembra/manifest/entry_list.hpp"

namespace zembra {

// One packed item of a backup.
struct Item {
    std::string id;  // "i0", "i1", ...: its position in the manifest
    std::string kind;
    std::string name;
    bool secret = false;
    std::uint64_t size = 0;  // sum of the sizes of its file entries
    EntryList entries;
    std::vector<std::string> warnings;

    bool operator==(const Item&) const = default;
};

// The table of contents of one backup, stored as JSON inside the archive.
struct Manifest {
    std::uint32_t v = 1;
    std::string created;
    std::string tool;
    std::string source_os;
    std::uint64_t archive_len = 0;  // length of the plaintext data stream
    std::uint64_t data_chunks = 0;  // number of sealed data chunks
    std::vector<Item> items;

    bool operator==(const Manifest&) const = default;
};

}  // namespace zembra
