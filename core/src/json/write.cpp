/*
 * Builds JSON text in one pass, either into out_ or, in count-only mode, by adding up its length
 * in counted_. A stack of levels records whether each open container already has a member, so
 * before_value can put the comma and, in Pretty style, a newline with two spaces per level.
 * after_key_ suppresses that for the value right after a key. Errors are sticky: only the first
 * message is kept, writing goes on, and finish or take_text return the error instead of text.
 * Begin and end calls must balance, and each object member needs a key first.
 */
#include <fmt/format.h>

#include "json/parser.hpp"
#include "text/utf8.hpp"
#include "zembra/json/json.hpp"

namespace zembra {

void JsonWriter::fail(std::string message) {
    // Only the first failure is kept; later ones are dropped.
    if (!error_) error_ = std::move(message);
}

void JsonWriter::put(std::string_view text) {
    if (count_only_)
        counted_ += text.size();
    else
        out_ += text;
}

void JsonWriter::put_indent() {
    put("\n");
    // Counting mode adds the two spaces per open level without building them.
    if (count_only_)
        counted_ += 2 * levels_.size();
    else
        out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::before_value() {
    // The value right after a key is on the key's line and takes neither a comma nor an indent.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no separator before it.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.has_members) put(",");
    level.has_members = true;
    if (style_ == Style::Pretty) put_indent();
}

void JsonWriter::open(char bracket) {
    before_value();
    put(std::string_view(&bracket, 1));
    // The new level is pushed after before_value, so the comma decision for the bracket itself
    // belongs to the outer level.
    levels_.push_back({});
}

void JsonWriter::close(char bracket) {
    const bool had_members = levels_.back().has_members;
    levels_.pop_back();
    // An empty container closes on the same line, as {} or [], even in Pretty style.
    if (style_ == Style::Pretty && had_members) put_indent();
    put(std::string_view(&bracket, 1));
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view key) {
    // string calls before_value, so the comma and indent of a member come from its key; after_key_
    // then spares the value.
    string(key);
    put(style_ == Style::Pretty ? ": " : ":");
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    // Invalid UTF-8 is still written out; the error only surfaces at finish or take_text.
    if (!utf8::valid(text)) fail("string contains invalid UTF-8 characters");
    put("\"");
    // Runs of bytes that stand for themselves go on whole; the others are escaped.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\f': escape = "\\f"; break;
            case '\r': escape = "\\r"; break;
            default:
                // Bytes from 0x20 up, including 0x7f and non-ASCII bytes, stay in the run; the
                // loop continues without flushing.
                if (c >= 0x20) continue;
        }
        // The unescaped run up to this byte is flushed first, and the run restarts after it.
        put(text.substr(run, i - run));
        run = i + 1;
        if (!escape.empty()) {
            put(escape);
        } else {
            const auto hex = fmt::format("\\u{:04x}", c);
            put(hex);
        }
    }
    put(text.substr(run));
    put("\"");
}

void JsonWriter::path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::valid(text)) {
        fail("path contains invalid UTF-8 characters");
        // null is written in place of the path so the surrounding structure stays well formed.
        before_value();
        put("null");
        return;
    }
    string(text);
}

void JsonWriter::boolean(bool value) {
    before_value();
    put(value ? "true" : "false");
}

void JsonWriter::u64(std::uint64_t value) {
    before_value();
    const fmt::format_int digits(value);
    put(std::string_view(digits.data(), digits.size()));
}

void JsonWriter::i64(std::int64_t value) {
    before_value();
    const fmt::format_int digits(value);
    put(std::string_view(digits.data(), digits.size()));
}

void JsonWriter::null() {
    before_value();
    put("null");
}

void JsonWriter::value(const JsonValue& value) {
    struct Visit {
        JsonWriter& w;
        void operator()(std::nullptr_t) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(std::uint64_t u) const { w.u64(u); }
        void operator()(std::int64_t i) const { w.i64(i); }
        void operator()(double d) const {
            w.before_value();
            // A generic value is read back from this text: 1.0 must stay floating point, not become 1.
            w.put(float_text(d));
        }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const JsonValue::Array& a) const {
            w.begin_array();
            for (const auto& item : a) w.value(item);
            w.end_array();
        }
        void operator()(const JsonValue::Object& o) const {
            w.begin_object();
            for (const auto& [k, item] : o) {
                w.key(k);
                w.value(item);
            }
            w.end_object();
        }
    };
    std::visit(Visit{*this}, value.value);
}

JsonResult<std::string> JsonWriter::finish() {
    if (error_) return std::unexpected(JsonError{*error_, std::nullopt});
    // out_ is moved out, so its contents are not kept after finish.
    return std::move(out_);
}

JsonResult<std::string> JsonWriter::take_text() {
    if (error_) return std::unexpected(JsonError{*error_, std::nullopt});
    std::string piece = out_;
    out_.clear();  // keeps its room for the next piece
    // In count-only mode the tally restarts with each piece.
    counted_ = 0;
    return piece;
}

JsonResult<std::string> json_write_value(const JsonValue& value) {
    JsonWriter w(JsonWriter::Style::Compact);
    w.value(value);
    return w.finish();
}

}  // namespace zembra
