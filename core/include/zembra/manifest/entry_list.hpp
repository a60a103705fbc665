#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembra {

// What an entry of an item is: written as "f", "d" and "l".
enum class EntryKind : std::uint8_t { File, Dir, Link };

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

// An entry whose texts are views: of an Entry, or of the texts an EntryList holds (valid while the list lives and
// is not assigned to).
struct EntryView {
    EntryKind t = EntryKind::File;
    std::string_view p;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> mtime;
    std::optional<std::uint64_t> off;
    std::optional<std::string_view> target;

    EntryView() = default;
    // A view of the entry, which must outlive it.
    EntryView(const Entry& entry);  // NOLINT(google-explicit-constructor): an Entry is usable wherever a view is
    Entry to_entry() const;

    bool operator==(const EntryView&) const = default;
};

// The entries of one item, held compactly: one fixed-size record each and all their texts in one buffer, so that a
// tree of a million files costs tens of bytes per entry and no allocation of its own. Entries are read as views.
class EntryList {
public:
    class Iterator {
    public:
        using value_type = EntryView;
        using reference = EntryView;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        Iterator() = default;
        EntryView operator*() const { return (*list_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator&) const = default;

    private:
        friend class EntryList;
        Iterator(const EntryList* list, std::size_t index) : list_(list), index_(index) {}
        const EntryList* list_ = nullptr;
        std::size_t index_ = 0;
    };

    EntryList() = default;
    EntryList(std::initializer_list<Entry> entries) : EntryList(std::span<const Entry>(entries)) {}
    explicit EntryList(std::span<const Entry> entries);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    EntryView operator[](std::size_t i) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    // Room for count entries, so that a list of known length is not held twice while it grows.
    void reserve(std::size_t count) { records_.reserve(count); }
    void push_back(EntryView entry);
    // Makes entry i equal to `entry`. Its texts are stored anew only where they differ from those held, so setting
    // the numbers of an entry changes nothing but that entry's record.
    void set(std::size_t i, EntryView entry);
    // Entry `to` becomes a copy of entry `from` (sharing its texts); the others stay.
    void copy_entry(std::size_t from, std::size_t to) { records_[to] = records_[from]; }
    // Keeps the first count entries.
    void truncate(std::size_t count) { records_.resize(count); }
    // Orders the entries by path (bytes), drops each whose path equals that of the one before it (the earliest
    // added of equal paths stays, where no entry was set to new texts since) and lets go of unused room.
    void sort_by_path();

    bool operator==(const EntryList& other) const;

private:
    struct Record {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::uint64_t off = 0;
        std::uint64_t text_at = 0;  // in texts_: the path, then the link target
        std::uint32_t p_len = 0;
        std::uint32_t target_len = 0;
        std::uint32_t mode = 0;
        EntryKind t = EntryKind::File;
        std::uint8_t present = 0;  // the optional fields that are set, one bit each
    };
    // The record of the entry without its texts' place, and with its texts added to texts_.
    static Record numbers_of(EntryView entry);
    Record record_of(EntryView entry);

    std::vector<Record> records_;
    std::string texts_;
};

}  // namespace zembra
