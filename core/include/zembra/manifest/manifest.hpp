#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zembra {

// What an entry of an item is: written as "f", "d" and "l".
enum class EntryKind { File, Dir, Link };

// One file, folder or link of an item. Paths are relative to the item's source folder, joined by '/'.
struct Entry {
    EntryKind t = EntryKind::File;
    std::string p;
    std::optional<std::uint64_t> size;  // files: bytes stored in the data stream
    std::optional<std::uint32_t> mode;  // files: their permission bits (0777); 0755 for folders; none for links
    std::optional<std::int64_t> mtime;  // files: last-write time, whole seconds since 1970 (negative before)
    std::optional<std::uint64_t> off;   // files: offset of the first byte in the plaintext data stream
    std::optional<std::string> target;  // links: the target, '\' written as '/'

    bool operator==(const Entry&) const = default;
};

// One packed item of a backup.
struct Item {
    std::string id;  // "i0", "i1", ...: its position in the manifest
    std::string kind;
    std::string name;
    bool secret = false;
    std::uint64_t size = 0;  // sum of the sizes of its file entries
    std::vector<Entry> entries;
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
