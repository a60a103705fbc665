#include "zembra/json/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace zembra {
namespace {

// A record with one field of each presence rule.
struct Sample {
    std::uint32_t v = 0;
    std::string name;
    std::optional<std::string> note;
    bool flag = false;
    std::vector<std::string> tags;
};

JsonResult<Sample> read_sample(JsonReader& r) {
    static const JsonRecord<Sample> record(
        "Sample", {
                      json_field("v", JsonPresence::Required, &Sample::v, json_read_u32),
                      json_field("name", JsonPresence::Required, &Sample::name, json_read_string),
                      json_field("note", JsonPresence::Optional, &Sample::note, json_read_optional_string),
                      json_field("flag", JsonPresence::Defaulted, &Sample::flag, json_read_bool),
                      json_field("tags", JsonPresence::Defaulted, &Sample::tags, json_read_string_list),
                  });
    return record.read(r);
}

std::string sample_error(std::string_view text) {
    auto s = json_read_text(text, read_sample);
    return s ? "ok" : s.error().display();
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRecordReader, Messages) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"v":1,"name":"a"})", "ok"},
        {"{\"v\":1,\"name\":\"a\"}\n\n", "ok"},
        {R"({"v":1,"name":"a"} {})", "trailing characters at line 1 column 20"},
        {R"({"v":1,"n\u0061me":"a"})", "ok"},
        {R"({"v":1,"name":"a","name":"a"})", "duplicate field `name` at line 1 column 24"},
        {"{\"v\":1,\n\"name\":\"a\",\n\"name\" :\"b\"}", "duplicate field `name` at line 3 column 7"},
        {R"({"name":"a"})", "missing field `v` at line 1 column 12"},
        {R"({})", "missing field `v` at line 1 column 2"},
        {R"({"v":1,"name":"a","note":5})", "invalid type: integer `5`, expected a string at line 1 column 26"},
        {R"({"v":1,"name":"a","note":null})", "ok"},
        {R"({"v":1,"name":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 29"},
        {R"({"v":1,"name":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 29"},
        {R"({"v":1,"name":"a","tags":["x",3]})", "invalid type: integer `3`, expected a string at line 1 column 31"},
        {R"({"v":1,"name":{}})", "invalid type: map, expected a string at line 1 column 14"},
        {R"({"v":1,"name":"a\"b\n"})", "ok"},
        {R"({"v":"1","name":"a"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
        {R"({"v":4294967295,"name":"a"})", "ok"},
        {R"({"v":4294967296,"name":"a"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"v":-1,"name":"a"})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"({"v":1.5,"name":"a"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {R"({"v":true,"name":"a"})", "invalid type: boolean `true`, expected u32 at line 1 column 9"},
        {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {R"({"v":1,"name":"a",})", "trailing comma at line 1 column 19"},
        {R"({"v":1,"name":"a")", "EOF while parsing an object at line 1 column 17"},
        {R"({"v":1 "name":"a"})", "expected `,` or `}` at line 1 column 8"},
        {R"({"v" 1})", "expected `:` at line 1 column 6"},
        {R"({v:1})", "key must be a string at line 1 column 2"},
        // Array form.
        {R"([1,"a",null])", "ok"},
        {R"([1,"a",null,true,["t"]])", "ok"},
        {R"([1,"a"])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 7"},
        {R"([1,"a",null,true,[],5])", "trailing characters at line 1 column 21"},
        {R"([1,"a",null,true,[],])", "trailing comma at line 1 column 21"},
        {R"([1,"a",null,true,[])", "EOF while parsing a list at line 1 column 19"},
        // Unknown keys are skipped, at any depth, without using the nesting budget.
        {R"({"x":{"y":[1,-2.5e3,"\u00e9",true,null,{}]},"v":1,"name":"a"})", "ok"},
        {"{\"x\":" + nested_arrays(1000) + ",\"v\":1,\"name\":\"a\"}", "ok"},
        {R"({"x":[1,],"v":1,"name":"a"})", "trailing comma at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_error(c.text), c.message) << c.text;
}

TEST(JsonRecordReader, FillsOptionalAndDefaultedFields) {
    auto s = json_read_text(R"({"tags":["a","b"],"name":"n","v":7,"other":[]})", read_sample);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->v, 7u);
    EXPECT_EQ(s->name, "n");
    EXPECT_EQ(s->note, std::nullopt);
    EXPECT_FALSE(s->flag);
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));

    s = json_read_text(R"([1,"a","note",true])", read_sample);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->note, "note");
    EXPECT_TRUE(s->flag);
    EXPECT_TRUE(s->tags.empty());
}

TEST(JsonReader, SyntaxMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul1", "expected ident at line 1 column 4"},
        {"@", "expected value at line 1 column 1"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\uD800x")", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
    };
    for (const auto& c : cases) {
        JsonReader r(c.text);
        auto v = json_skip_value(r);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().display(), c.message) << c.text;
    }
}

TEST(JsonReader, DecodesStrings) {
    auto s = json_read_text(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", json_read_string);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, "a\"\\/\b\f\n\r\t\u00e9\U0001F600");
}

TEST(JsonReader, IntegerRanges) {
    EXPECT_EQ(json_read_text("18446744073709551615", json_read_u64).value(), UINT64_MAX);
    EXPECT_EQ(json_read_text("-9223372036854775808", json_read_i64).value(), INT64_MIN);
    EXPECT_EQ(json_read_text("9223372036854775808", json_read_i64).error().display(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(json_read_text("-1", json_read_optional_i64).value(), -1);
    EXPECT_EQ(json_read_text("null", json_read_optional_u64).value(), std::nullopt);
}

TEST(JsonReader, NestingBudget) {
    EXPECT_TRUE(json_read_text(nested_arrays(127), json_parse_value));
    auto deep = json_read_text(nested_arrays(128), json_parse_value);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(json_read_text(nested_arrays(200), json_parse_value).error().message, "recursion limit exceeded");
}

// Counting reads ahead: a list counted first is then read from its start as any list is, errors included.
TEST(JsonReader, CountsTheElementsAheadWithoutMovingTheReader) {
    auto list_size = [](std::string_view text, bool count_first) {
        auto size = json_read_text(text, [&](JsonReader& r) -> JsonResult<std::size_t> {
            auto list = json_read_list(r, json_parse_value, count_first ? std::size_t{1} : std::size_t{0});
            if (!list) return std::unexpected(std::move(list.error()));
            return list->size();
        });
        return size ? std::to_string(*size) : size.error().display();
    };
    struct Case {
        std::string_view text;
        std::size_t count;
    };
    for (const Case c : {Case{" []", 0}, Case{"[1, 2, 3]", 3}, Case{R"([[1, [2]], {"a": [3, 4]}, "x"])", 3},
                         Case{"[1, 2", 0}, Case{"[1 2]", 0}, Case{"{}", 0}}) {
        SCOPED_TRACE(c.text);
        JsonReader r(c.text);
        EXPECT_EQ(json_count_elements(r, 1), c.count);
        EXPECT_EQ(list_size(c.text, true), list_size(c.text, false));
    }
    // Never more than the rest of the text could hold at the fewest bytes an element takes.
    JsonReader tiny("[0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(json_count_elements(tiny, 1), 10u);
    EXPECT_EQ(json_count_elements(tiny, 7), 3u);
}

TEST(JsonReader, Choice) {
    static constexpr std::array<std::string_view, 3> kinds{"f", "d", "l"};
    static constexpr std::array<std::string_view, 2> two{"Create", "Update"};
    const auto kind = [](std::string_view text) {
        return json_read_text(text, [](JsonReader& r) { return json_read_choice(r, kinds); });
    };
    EXPECT_EQ(kind(R"("d")").value(), 1u);
    EXPECT_EQ(kind(R"({ "l" : null })").value(), 2u);
    EXPECT_EQ(kind(R"("x")").error().message, "unknown variant `x`, expected one of `f`, `d`, `l`");
    EXPECT_EQ(kind(R"({"x":null})").error().message, "unknown variant `x`, expected one of `f`, `d`, `l`");
    EXPECT_EQ(kind("5").error().message, "expected value");
    EXPECT_EQ(kind("{}").error().message, "expected value");
    EXPECT_EQ(kind(R"({"l":null,"f":null})").error().message, "expected value");
    EXPECT_EQ(kind("{5:null}").error().message, "key must be a string");
    EXPECT_EQ(kind(R"({"l":1})").error().message, "invalid type: integer `1`, expected unit");
    const auto resume_kind = json_read_text(R"("Delete")", [](JsonReader& r) { return json_read_choice(r, two); });
    EXPECT_EQ(resume_kind.error().message, "unknown variant `Delete`, expected `Create` or `Update`");
}

TEST(JsonValueReader, RepeatedKeysKeepTheLastValueAndErrorsHaveNoPosition) {
    auto value = json_read_text(R"({"v":1,"name":"a","name":"b","v":2})", json_parse_value);
    ASSERT_TRUE(value);
    auto s = json_read_from_value(*value, read_sample);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->v, 2u);
    EXPECT_EQ(s->name, "b");

    value = json_read_text(R"({"v":1})", json_parse_value);
    EXPECT_EQ(json_read_from_value(*value, read_sample).error().display(), "missing field `name`");
}

TEST(JsonValueReader, WholeFloatsStayFloatingPoint) {
    for (const char* text : {R"({"v":1.0,"name":"a"})", R"({"v":1e2,"name":"a"})"}) {
        auto value = json_read_text(text, json_parse_value);
        ASSERT_TRUE(value);
        auto s = json_read_from_value(*value, read_sample);
        ASSERT_FALSE(s) << text;
        EXPECT_TRUE(s.error().message.starts_with("invalid type: floating point `")) << s.error().message;
    }
}

TEST(JsonValueReader, LongArrayFormIsALengthError) {
    const std::string text = R"([1,"a",null,true,[],5])";
    auto value = json_read_text(text, json_parse_value);
    ASSERT_TRUE(value);
    EXPECT_EQ(json_read_from_value(*value, read_sample).error().display(),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(sample_error(text), "trailing characters at line 1 column 21");
}

TEST(JsonWriter, PrettyForm) {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object();
    w.key("folders");
    w.begin_array();
    w.end_array();
    w.key("last");
    w.null();
    w.key("resume");
    w.begin_array();
    w.begin_object();
    w.key("n");
    w.u64(1);
    w.key("m");
    w.i64(-3);
    w.end_object();
    w.boolean(true);
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.finish().value(),
              "{\n  \"folders\": [],\n  \"last\": null,\n  \"resume\": [\n    {\n      \"n\": 1,\n      \"m\": -3\n"
              "    },\n    true\n  ]\n}");
}

TEST(JsonWriter, CompactFormAndEscapes) {
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_array();
    w.string("tab\there \x1F \u00e9 \"q\" back\\slash /\x7F\b\f\n\r");
    w.begin_object();
    w.end_object();
    w.end_array();
    EXPECT_EQ(w.finish().value(), "[\"tab\\there \\u001f \u00e9 \\\"q\\\" back\\\\slash /\x7F\\b\\f\\n\\r\",{}]");
}

// A counting writer counts exactly the bytes the same calls write, in both forms (indentation and escapes included).
TEST(JsonWriter, CountOnlyCountsTheBytesOfTheText) {
    const auto write = [](JsonWriter& w) {
        w.begin_object();
        w.key("list");
        w.begin_array();
        w.string("tab\there \x1F \u00e9 \"q\" back\\slash\n");
        w.begin_object();
        w.key("n");
        w.u64(18446744073709551615u);
        w.key("m");
        w.i64(-42);
        w.end_object();
        w.begin_array();
        w.end_array();
        w.boolean(false);
        w.null();
        w.end_array();
        w.end_object();
    };
    for (const auto style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
        JsonWriter text(style);
        JsonWriter counter(style, JsonWriter::Output::CountOnly);
        write(text);
        write(counter);
        EXPECT_EQ(counter.text_size(), text.finish().value().size());
    }
}

TEST(JsonWriter, GenericObjectsInByteOrder) {
    JsonValue::Object create;
    create["verifier"] = JsonValue{std::string("abc")};
    create["size"] = JsonValue{std::uint64_t{10}};
    create["partSize"] = JsonValue{std::uint64_t{8388608}};
    create["id"] = JsonValue{std::string("x")};
    EXPECT_EQ(json_write_value(JsonValue{create}).value(),
              R"({"id":"x","partSize":8388608,"size":10,"verifier":"abc"})");
}

TEST(JsonWriter, InvalidUtf8FailsTheWrite) {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object();
    w.key("blob_path");
    w.path(std::filesystem::path("/tmp/\xFF.blob"));
    w.end_object();
    EXPECT_EQ(w.finish().error().display(), "path contains invalid UTF-8 characters");

    JsonWriter s(JsonWriter::Style::Compact);
    s.string("\xC3");
    EXPECT_FALSE(s.finish());
}

}  // namespace
}  // namespace zembra
