/*
 * Stores entries compactly. Each entry gets a Record with its numbers, a presence bitmask and an
 * offset into one shared texts_ buffer, where its path is followed directly by its target.
 * operator[] rebuilds an EntryView whose string_views point into texts_, so views taken earlier
 * dangle once texts_ grows or shrinks. Text is only ever appended: a set with new text leaves the
 * old text behind, and sort_by_path sorts, drops repeated paths and trims capacity.
 */
#include "zembra/manifest/entry_list.hpp"

#include <algorithm>
#include <functional>

namespace zembra {

namespace {

// Bits of Record::present that tell which optional numbers and the target are held.
enum Present : std::uint8_t { has_size = 1, has_mode = 2, has_mtime = 4, has_off = 8, has_target = 16 };

template <class T>
std::optional<T> if_present(std::uint8_t present, Present bit, T value) {
    return (present & bit) != 0 ? std::optional<T>(value) : std::nullopt;
}

}  // namespace

// The views point into entry's strings, so entry must outlive this view.
EntryView::EntryView(const Entry& entry)
    : t(entry.t), p(entry.p), size(entry.size), mode(entry.mode), mtime(entry.mtime), off(entry.off) {
    if (entry.target) target = *entry.target;
}

Entry EntryView::to_entry() const {
    Entry e{t, std::string(p), size, mode, mtime, off, {}};
    if (target) e.target = std::string(*target);
    return e;
}

EntryList::EntryList(std::span<const Entry> entries) {
    records_.reserve(entries.size());
    for (const Entry& entry : entries) push_back(entry);
}

EntryView EntryList::operator[](std::size_t i) const {
    const Record& r = records_[i];
    EntryView v;
    v.t = r.t;
    // The path starts at text_at and runs p_len bytes; a target follows it directly for target_len
    // bytes.
    v.p = std::string_view(texts_).substr(static_cast<std::size_t>(r.text_at), r.p_len);
    v.size = if_present(r.present, has_size, r.size);
    v.mode = if_present(r.present, has_mode, r.mode);
    v.mtime = if_present(r.present, has_mtime, r.mtime);
    v.off = if_present(r.present, has_off, r.off);
    if ((r.present & has_target) != 0)
        v.target = std::string_view(texts_).substr(static_cast<std::size_t>(r.text_at) + r.p_len, r.target_len);
    return v;
}

// Fills everything but text_at; an absent optional leaves its field at the default with its bit
// clear.
EntryList::Record EntryList::numbers_of(EntryView entry) {
    Record r;
    r.t = entry.t;
    r.p_len = static_cast<std::uint32_t>(entry.p.size());
    if (entry.size) r.size = *entry.size, r.present |= has_size;
    if (entry.mode) r.mode = *entry.mode, r.present |= has_mode;
    if (entry.mtime) r.mtime = *entry.mtime, r.present |= has_mtime;
    if (entry.off) r.off = *entry.off, r.present |= has_off;
    if (entry.target) r.target_len = static_cast<std::uint32_t>(entry.target->size()), r.present |= has_target;
    return r;
}

EntryList::Record EntryList::record_of(EntryView entry) {
    Record r = numbers_of(entry);
    r.text_at = texts_.size();
    const std::string_view target = entry.target.value_or(std::string_view());
    // Texts of this list's own entries would move as the buffer grows: they are copied first.
    const std::less<> before;
    // std::less<> gives a total order even for pointers into unrelated buffers, which the built-in
    // < does not.
    const auto inside = [&](std::string_view text) {
        return !text.empty() && !before(text.data(), texts_.data()) &&
               before(text.data(), texts_.data() + texts_.size());
    };
    if (inside(entry.p) || inside(target)) {
        // Appending from texts_ into itself could reallocate it under the source, so the texts are
        // copied out first.
        const std::string copy = std::string(entry.p).append(target);
        texts_.append(copy);
    } else {
        texts_.append(entry.p).append(target);
    }
    return r;
}

void EntryList::push_back(EntryView entry) { records_.push_back(record_of(entry)); }

void EntryList::set(std::size_t i, EntryView entry) {
    const EntryView held = (*this)[i];
    // Only a change of path or target appends new text; otherwise the record keeps its text offset
    // and the buffer does not grow.
    if (held.p != entry.p || held.target != entry.target) {
        records_[i] = record_of(entry);
        return;
    }
    const std::uint64_t text_at = records_[i].text_at;
    records_[i] = numbers_of(entry);
    records_[i].text_at = text_at;
}

void EntryList::sort_by_path() {
    const auto path_of = [&](const Record& r) {
        return std::string_view(texts_).substr(static_cast<std::size_t>(r.text_at), r.p_len);
    };
    // Texts are added in order, so among equal paths the earlier added has the lower text offset.
    std::sort(records_.begin(), records_.end(), [&](const Record& a, const Record& b) {
        const int c = path_of(a).compare(path_of(b));
        return c < 0 || (c == 0 && a.text_at < b.text_at);
    });
    // Among equal paths, unique keeps the first, which after the sort is the one with the lowest
    // text offset.
    const auto repeats = std::unique(records_.begin(), records_.end(),
                                     [&](const Record& a, const Record& b) { return path_of(a) == path_of(b); });
    records_.erase(repeats, records_.end());
    // Text of removed records stays in texts_; only spare capacity is released.
    records_.shrink_to_fit();
    texts_.shrink_to_fit();
}

bool EntryList::operator==(const EntryList& other) const {
    // Entries are compared as views, so lists with differently laid out buffers but equal entries
    // are equal.
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

}  // namespace zembra
