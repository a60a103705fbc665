#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zembra/manifest/manifest.hpp"

namespace zembra::test {

// Small builders of manifest records for tests.
inline Entry entry(EntryKind t, std::string p) {
    Entry e;
    e.t = t;
    e.p = std::move(p);
    return e;
}
inline Entry file_entry(std::string p, std::optional<std::uint64_t> size) {
    Entry e = entry(EntryKind::File, std::move(p));
    e.size = size;
    return e;
}
inline Entry dir_entry(std::string p) { return entry(EntryKind::Dir, std::move(p)); }
inline Entry link_entry(std::string p, std::optional<std::string> target) {
    Entry e = entry(EntryKind::Link, std::move(p));
    e.target = std::move(target);
    return e;
}
inline Item item(std::string id, std::string name, std::vector<Entry> entries) {
    Item it;
    it.id = std::move(id);
    it.kind = "folder";
    it.name = std::move(name);
    it.entries = std::move(entries);
    return it;
}

// A manifest of one data chunk whose file offsets tile the data stream, as the pack writer makes them.
inline Manifest tiled_manifest(std::vector<Item> items) {
    Manifest m;
    m.data_chunks = 1;
    m.items = std::move(items);
    for (auto& it : m.items)
        for (auto& e : it.entries)
            if (e.t == EntryKind::File && e.size) {
                e.off = m.archive_len;
                m.archive_len += *e.size;
            }
    return m;
}

}  // namespace zembra::test
