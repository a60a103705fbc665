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
    it.entries = EntryList(entries);
    return it;
}

// Changes entry i of the list as `change` changes an Entry.
template <class Change>
void change_entry(EntryList& list, std::size_t i, Change change) {
    Entry e = list[i].to_entry();
    change(e);
    list.set(i, e);
}

// A manifest of one data chunk whose file offsets tile the data stream, as the pack writer makes them.
inline Manifest tiled_manifest(std::vector<Item> items) {
    Manifest m;
    m.data_chunks = 1;
    m.items = std::move(items);
    for (auto& it : m.items)
        for (std::size_t i = 0; i < it.entries.size(); ++i)
            if (EntryView e = it.entries[i]; e.t == EntryKind::File && e.size) {
                e.off = m.archive_len;
                m.archive_len += *e.size;
                it.entries.set(i, e);
            }
    return m;
}

}  // namespace zembra::test
