#include <fmt/format.h>

#include "json/parser.hpp"
#include "text/utf8.hpp"
#include "zembra/json/json.hpp"

namespace zembra {

void JsonWriter::fail(std::string message) {
    if (!error_) error_ = std::move(message);
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.has_members) out_ += ',';
    level.has_members = true;
    if (style_ == Style::Pretty) {
        out_ += '\n';
        out_.append(2 * levels_.size(), ' ');
    }
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    levels_.push_back({});
}

void JsonWriter::close(char bracket) {
    const bool had_members = levels_.back().has_members;
    levels_.pop_back();
    if (style_ == Style::Pretty && had_members) {
        out_ += '\n';
        out_.append(2 * levels_.size(), ' ');
    }
    out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view key) {
    string(key);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    if (!utf8::valid(text)) fail("string contains invalid UTF-8 characters");
    out_ += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (c < 0x20) {
                    out_ += fmt::format("\\u{:04x}", c);
                } else {
                    out_ += ch;
                }
        }
    }
    out_ += '"';
}

void JsonWriter::path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::valid(text)) {
        fail("path contains invalid UTF-8 characters");
        before_value();
        out_ += "null";
        return;
    }
    string(text);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::u64(std::uint64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
}

void JsonWriter::i64(std::int64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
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
            w.out_ += float_text(d);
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
    return std::move(out_);
}

JsonResult<std::string> JsonWriter::take_text() {
    if (error_) return std::unexpected(JsonError{*error_, std::nullopt});
    std::string piece = out_;
    out_.clear();  // keeps its room for the next piece
    return piece;
}

JsonResult<std::string> json_write_value(const JsonValue& value) {
    JsonWriter w(JsonWriter::Style::Compact);
    w.value(value);
    return w.finish();
}

}  // namespace zembra
