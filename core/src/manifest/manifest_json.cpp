/*
 * Writes a manifest as compact JSON and reads it back. Writing streams the text to a callback in
 * pieces: the top-level fields come first, then for each item its head, its entries one by one and
 * its tail, and the text is handed on whenever it reaches the piece size. Reading is driven by
 * static field tables for Entry, Item and Manifest, where each field is marked required or
 * defaulted and has its own value reader. ManifestJsonTally measures the bytes an entry or warning
 * adds by writing it to its own counting writer, and it must be reset with begin_item for each
 * item.
 */
#include "zembra/manifest/manifest_json.hpp"

#include <array>

namespace zembra {

namespace {

// The position of each string is its EntryKind's value. The writer indexes this array with the
// cast enum and the reader casts the chosen index back, so the order must match the enum.
constexpr std::array<std::string_view, 3> entry_kinds = {"f", "d", "l"};
// The streamed text goes on in pieces of at least this size.
constexpr std::size_t manifest_piece_size = 64 << 10;

void write_entry_json(JsonWriter& w, const EntryView& e) {
    w.begin_object();
    w.key("t");
    w.string(entry_kinds[static_cast<std::size_t>(e.t)]);
    w.key("p");
    w.string(e.p);
    // Optional fields with no value are left out. The reader marks them Defaulted, so a missing
    // key leaves the field at its default.
    if (e.size) {
        w.key("size");
        w.u64(*e.size);
    }
    if (e.mode) {
        w.key("mode");
        w.u64(*e.mode);
    }
    if (e.mtime) {
        w.key("mtime");
        w.i64(*e.mtime);
    }
    if (e.off) {
        w.key("off");
        w.u64(*e.off);
    }
    if (e.target) {
        w.key("target");
        w.string(*e.target);
    }
    w.end_object();
}

// An item's object up to the opening of its entries, which follow one by one.
void write_item_head_json(JsonWriter& w, const Item& item) {
    w.begin_object();
    w.key("id");
    w.string(item.id);
    w.key("kind");
    w.string(item.kind);
    w.key("name");
    w.string(item.name);
    w.key("secret");
    w.boolean(item.secret);
    w.key("size");
    w.u64(item.size);
    w.key("entries");
    w.begin_array();
}

// The rest of an item's object after its entries.
void write_item_tail_json(JsonWriter& w, const Item& item) {
    w.end_array();
    w.key("warnings");
    w.begin_array();
    for (const std::string& text : item.warnings) w.string(text);
    w.end_array();
    w.end_object();
}

JsonResult<EntryKind> read_entry_kind_json(JsonReader& r) {
    auto i = json_read_choice(r, entry_kinds);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<EntryKind>(*i);
}

JsonResult<Entry> read_entry_json(JsonReader& r) {
    using P = JsonPresence;
    // The static table is built once, on the first call, and shared by later calls. Its
    // initialization is thread-safe under the language rules.
    static const JsonRecord<Entry> record(
        "Entry", {
                     json_field("t", P::Required, &Entry::t, read_entry_kind_json),
                     json_field("p", P::Required, &Entry::p, json_read_string),
                     json_field("size", P::Defaulted, &Entry::size, json_read_optional_u64),
                     json_field("mode", P::Defaulted, &Entry::mode, json_read_optional_u32),
                     json_field("mtime", P::Defaulted, &Entry::mtime, json_read_optional_i64),
                     json_field("off", P::Defaulted, &Entry::off, json_read_optional_u64),
                     json_field("target", P::Defaulted, &Entry::target, json_read_optional_string),
                 });
    return record.read(r);
}

// An item may hold most of a backup's entries. The shortest an entry can be written is {"t":"dir","p":""}.
JsonResult<EntryList> read_entry_list(JsonReader& r) {
    constexpr std::size_t shortest_entry = std::string_view(R"({"t":"dir","p":""})").size();
    EntryList out;
    if (auto ok = json_read_list_into(r, read_entry_json, out, shortest_entry); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

JsonResult<Item> read_item_json(JsonReader& r) {
    using P = JsonPresence;
    static const JsonRecord<Item> record(
        "Item", {
                    json_field("id", P::Required, &Item::id, json_read_string),
                    json_field("kind", P::Required, &Item::kind, json_read_string),
                    json_field("name", P::Required, &Item::name, json_read_string),
                    json_field("secret", P::Defaulted, &Item::secret, json_read_bool),
                    json_field("size", P::Defaulted, &Item::size, json_read_u64),
                    json_field("entries", P::Defaulted, &Item::entries, read_entry_list),
                    json_field("warnings", P::Defaulted, &Item::warnings, json_read_string_list),
                });
    return record.read(r);
}

// Unlike the entry list, the item list is read without a shortest-value size.
JsonResult<std::vector<Item>> read_item_list(JsonReader& r) { return json_read_list(r, read_item_json); }

JsonResult<Manifest> read_manifest_record(JsonReader& r) {
    using P = JsonPresence;
    // A manifest missing v, created, tool or source_os fails to read. The counts and the items
    // fall back to their defaults.
    static const JsonRecord<Manifest> record(
        "Manifest", {
                        json_field("v", P::Required, &Manifest::v, json_read_u32),
                        json_field("created", P::Required, &Manifest::created, json_read_string),
                        json_field("tool", P::Required, &Manifest::tool, json_read_string),
                        json_field("source_os", P::Required, &Manifest::source_os, json_read_string),
                        json_field("archive_len", P::Defaulted, &Manifest::archive_len, json_read_u64),
                        json_field("data_chunks", P::Defaulted, &Manifest::data_chunks, json_read_u64),
                        json_field("items", P::Defaulted, &Manifest::items, read_item_list),
                    });
    return record.read(r);
}

}  // namespace

std::expected<void, PackError> write_manifest_json(const Manifest& manifest, std::uint64_t data_chunks,
                                                   std::uint64_t archive_len,
                                                   const std::function<void(std::string_view)>& out) {
    // All output goes through this one writer, so pass_on's size check sees everything written
    // since the last piece was taken.
    JsonWriter w(JsonWriter::Style::Compact);
    // Hands on what is written so far once it holds at least `least` bytes; fails once the writer failed.
    auto pass_on = [&](std::size_t least) -> std::expected<void, PackError> {
        if (w.text_size() < least) return {};
        auto text = w.take_text();
        if (!text) return std::unexpected(PackError::json(text.error().display()));
        if (!text->empty()) out(*text);
        return {};
    };
    w.begin_object();
    w.key("v");
    w.u64(manifest.v);
    w.key("created");
    w.string(manifest.created);
    w.key("tool");
    w.string(manifest.tool);
    w.key("source_os");
    w.string(manifest.source_os);
    w.key("archive_len");
    // archive_len and data_chunks come from the arguments, not from the manifest's own fields,
    // which only the reader fills.
    w.u64(archive_len);
    w.key("data_chunks");
    w.u64(data_chunks);
    w.key("items");
    w.begin_array();
    for (const Item& item : manifest.items) {
        write_item_head_json(w, item);
        for (const EntryView e : item.entries) {
            write_entry_json(w, e);
            // Text is taken only after a whole entry or item tail is written, so a piece is at
            // least 65536 bytes but less than 65536 plus that last value's length. For example, at
            // 65500 bytes an 80-byte entry yields a 65580-byte piece.
            if (auto passed = pass_on(manifest_piece_size); !passed) return passed;
        }
        write_item_tail_json(w, item);
        if (auto passed = pass_on(manifest_piece_size); !passed) return passed;
    }
    w.end_array();
    w.end_object();
    // With a threshold of 0 the rest of the text is always taken, so the last piece goes out
    // however small it is, and a writer failure is reported here if no earlier take saw it.
    return pass_on(0);
}

std::expected<std::string, PackError> write_manifest_json(const Manifest& manifest, std::uint64_t data_chunks,
                                                          std::uint64_t archive_len) {
    std::string text;
    // Joins every piece, in order, into one string. The callback form lets a caller pass the text
    // on without holding all of it.
    auto written =
        write_manifest_json(manifest, data_chunks, archive_len, [&](std::string_view piece) { text.append(piece); });
    if (!written) return std::unexpected(std::move(written.error()));
    return text;
}

// Called before each item's entries and warnings, so the first value of each list is counted
// without a comma.
void ManifestJsonTally::begin_item() {
    item_has_entries_ = false;
    item_has_warnings_ = false;
}

// Each value of a list after its first is preceded by a comma.
void ManifestJsonTally::add_entry(const EntryView& entry) {
    const std::size_t before = counter_.text_size();
    write_entry_json(counter_, entry);
    // Only the growth of the counting writer is added. For example, if it goes from 100 to 120,
    // the item's first entry adds 20 bytes and each later entry adds 21.
    bytes_ += counter_.text_size() - before + (item_has_entries_ ? 1 : 0);
    item_has_entries_ = true;
}

void ManifestJsonTally::add_warning(std::string_view text) {
    const std::size_t before = counter_.text_size();
    counter_.string(text);
    bytes_ += counter_.text_size() - before + (item_has_warnings_ ? 1 : 0);
    item_has_warnings_ = true;
}

// Parses the whole text, with read_manifest_record reading the top-level object.
JsonResult<Manifest> read_manifest_json(std::string_view text) { return json_read_text(text, read_manifest_record); }

}  // namespace zembra
