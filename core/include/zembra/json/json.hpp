#pragma once

// The strict reader and the compact/pretty writer of every stored JSON record (manifest, state.json, repo.json,
// server bodies). The reader's messages and positions reach the user inside callers' texts, so they are fixed.
//
// A record reader is built once from a JsonRecord<T> table: keys in declared order (which is also the order of
// the array form), each with a presence rule and a field reader. Records, lists and generic values use one level
// of a nesting budget of 128 each; json_skip_value does not.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zembra {

struct JsonError {
    std::string message;
    // Where the reader stopped in the text; none for errors read from a generic value and for writer errors.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> line_column;

    // The message, followed by " at line {} column {}" when there is a position.
    std::string display() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// A cursor over one JSON text. The text must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // Succeeds when only white space is left; else "trailing characters".
    JsonResult<void> finish();

private:
    friend class JsonParser;
    friend std::size_t json_count_elements(const JsonReader& r, std::size_t min_element_bytes);
    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_budget_ = 128;
    bool from_value_ = false;  // reading a generic value: no positions, over-long array forms are a length error
};

// Field readers: each reads one value at the reader's position.
JsonResult<std::string> json_read_string(JsonReader& r);
JsonResult<bool> json_read_bool(JsonReader& r);
JsonResult<std::uint32_t> json_read_u32(JsonReader& r);
JsonResult<std::uint64_t> json_read_u64(JsonReader& r);
JsonResult<std::int64_t> json_read_i64(JsonReader& r);
JsonResult<std::vector<std::string>> json_read_string_list(JsonReader& r);
// The optional forms: null gives none, anything else goes to the inner reader.
JsonResult<std::optional<std::string>> json_read_optional_string(JsonReader& r);
JsonResult<std::optional<bool>> json_read_optional_bool(JsonReader& r);
JsonResult<std::optional<std::uint32_t>> json_read_optional_u32(JsonReader& r);
JsonResult<std::optional<std::uint64_t>> json_read_optional_u64(JsonReader& r);
JsonResult<std::optional<std::int64_t>> json_read_optional_i64(JsonReader& r);
// Reads and discards one value of any kind, checking its syntax; nests to any depth.
JsonResult<void> json_skip_value(JsonReader& r);
// A string equal to one of the values, or an object whose only member is such a key with a null value.
// Returns the index of the value. values must not be empty.
JsonResult<std::size_t> json_read_choice(JsonReader& r, std::span<const std::string_view> values);

// Whether null is consumed at the reader's position (for optional readers made per record type).
JsonResult<bool> json_read_null(JsonReader& r);

// Reads an array, each element with read_element (called once per element at its start).
JsonResult<void> json_read_elements(JsonReader& r, const std::function<JsonResult<void>(JsonReader&)>& read_element);

// The number of elements of the array at the reader's position, read ahead without moving the reader, but at most
// as many as the rest of the text holds at min_element_bytes each (a hostile text of tiny elements cannot make a
// caller reserve room for far more than it could ever read); 0 when it is not a well-formed array (reading it then
// tells why).
std::size_t json_count_elements(const JsonReader& r, std::size_t min_element_bytes);

// Reads a list of X with an X reader (a function JsonResult<X>(JsonReader&)), adding each element to out (which has
// reserve and push_back). Given the fewest bytes an element's text takes, the elements are counted before they are
// read into place: a long list would otherwise be held twice for a moment while it grows.
template <class Read, class List>
JsonResult<void> json_read_list_into(JsonReader& r, Read read, List& out, std::size_t min_element_bytes = 0) {
    if (min_element_bytes > 0) out.reserve(json_count_elements(r, min_element_bytes));
    return json_read_elements(r, [&](JsonReader& er) -> JsonResult<void> {
        auto v = read(er);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
        return {};
    });
}

// A list of X read with an X reader, as a vector.
template <class Read>
auto json_read_list(JsonReader& r, Read read, std::size_t min_element_bytes = 0)
    -> JsonResult<std::vector<typename decltype(read(r))::value_type>> {
    std::vector<typename decltype(read(r))::value_type> out;
    if (auto ok = json_read_list_into(r, read, out, min_element_bytes); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Required: the key must be present, and the element in the array form.
// Optional (an optional kind): an absent key is none; the array element must still be present (maybe null).
// Defaulted: an absent key or a missing trailing array element keeps the record's default value.
enum class JsonPresence { Required, Optional, Defaulted };

template <class T>
struct JsonField {
    std::string_view key;
    JsonPresence presence;
    std::function<JsonResult<void>(JsonReader&, T&)> read;
};

// A field that stores what read returns into rec.*member.
template <class T, class V, class Read>
JsonField<T> json_field(std::string_view key, JsonPresence presence, V T::*member, Read read) {
    return {key, presence, [member, read](JsonReader& r, T& rec) -> JsonResult<void> {
                auto v = read(r);
                if (!v) return std::unexpected(std::move(v.error()));
                rec.*member = std::move(*v);
                return {};
            }};
}

struct JsonFieldRule {
    std::string_view key;
    JsonPresence presence;
};

// Reads the object form or the array form of a record named name ("struct {name}" in messages). Unknown keys are
// skipped; a repeated key fails with "duplicate field `{}`"; the first absent required key with "missing field `{}`".
JsonResult<void> json_read_record_fields(JsonReader& r, std::string_view name, std::span<const JsonFieldRule> rules,
                                         const std::function<JsonResult<void>(std::size_t, JsonReader&)>& read_field);

// The reader of one record type T: T's default member values are the defaults of its defaulted fields.
template <class T>
class JsonRecord {
public:
    JsonRecord(std::string_view name, std::vector<JsonField<T>> fields) : name_(name), fields_(std::move(fields)) {
        for (const auto& f : fields_) rules_.push_back({f.key, f.presence});
    }

    // The record, or the first error; nothing partly read is returned.
    JsonResult<T> read(JsonReader& r) const {
        T rec{};
        auto ok = json_read_record_fields(r, name_, rules_,
                                          [&](std::size_t i, JsonReader& fr) { return fields_[i].read(fr, rec); });
        if (!ok) return std::unexpected(std::move(ok.error()));
        return rec;
    }

private:
    std::string_view name_;
    std::vector<JsonField<T>> fields_;
    std::vector<JsonFieldRule> rules_;
};

// Reads a whole text with read: only white space may follow the value.
template <class Read>
auto json_read_text(std::string_view text, Read read) -> decltype(read(std::declval<JsonReader&>())) {
    JsonReader r(text);
    auto v = read(r);
    if (!v) return v;
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return v;
}

// A generic JSON value. Object keys are unique and held in ascending byte order.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value;
};

// Parses one value at the reader's position; within one object a repeated key keeps its last value.
JsonResult<JsonValue> json_parse_value(JsonReader& r);

// Reads a generic value with a field or record reader. Errors carry no position; an array form longer than the
// record fails with "invalid length {}, expected fewer elements in array".
JsonResult<void> json_read_value_with(const JsonValue& value, const std::function<JsonResult<void>(JsonReader&)>& read);

// The error a reader gives for a value of the wrong kind: "invalid type: {}, expected {}", naming the value as the
// readers name it ("null", "integer `5`", "string \"x\"", "map" ...) and then expected.
JsonError json_invalid_type(const JsonValue& found, std::string_view expected);

template <class Read>
auto json_read_from_value(const JsonValue& value, Read read) -> decltype(read(std::declval<JsonReader&>())) {
    std::optional<typename decltype(read(std::declval<JsonReader&>()))::value_type> out;
    auto ok = json_read_value_with(value, [&](JsonReader& r) -> JsonResult<void> {
        auto v = read(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out.emplace(std::move(*v));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return std::move(*out);
}

// Writes JSON text. Compact: no white space. Pretty: two-space indentation, one member per line, "key": value,
// empty containers as their two brackets, no line feed at the end. The caller writes keys in the record's order.
class JsonWriter {
public:
    enum class Style { Compact, Pretty };
    // CountOnly keeps no text but counts its bytes in text_size(): how long a text would be, without making it.
    enum class Output { Text, CountOnly };
    explicit JsonWriter(Style style, Output output = Output::Text)
        : style_(style), count_only_(output == Output::CountOnly) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);

    void string(std::string_view text);            // text that is not valid UTF-8 fails the write
    void path(const std::filesystem::path& path);  // fails the write with "path contains invalid UTF-8 characters"
    void boolean(bool value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    void null();
    void value(const JsonValue& value);  // objects in ascending key order

    // The text, or the first failure met.
    JsonResult<std::string> finish();
    // The text written since the last call, handed over while writing goes on, so a long text can be passed on in
    // pieces; the first failure met, once there is one.
    JsonResult<std::string> take_text();
    // Bytes written and not yet handed over.
    std::size_t text_size() const { return count_only_ ? counted_ : out_.size(); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void fail(std::string message);
    void put(std::string_view text);
    // A line feed and the indentation of the current level.
    void put_indent();

    struct Level {
        bool has_members = false;
    };
    Style style_;
    bool count_only_;
    std::string out_;
    std::size_t counted_ = 0;  // bytes written and not yet handed over, when counting only
    std::vector<Level> levels_;
    bool after_key_ = false;
    std::optional<std::string> error_;
};

// A generic value as compact text (keys in ascending byte order at every level).
JsonResult<std::string> json_write_value(const JsonValue& value);

}  // namespace zembra
