/*
 * Checks that the JSON readers for server replies accept only well-formed records: a field given
 * twice or left out is an error, unknown fields are passed over, and a record may also come as an
 * array of its fields in order. Each reader is handed to json_read_text, which yields either the
 * value or an error whose message the tests compare word for word. The upload session is also
 * written back through JsonWriter, where it takes the object form with named keys.
 */
#include "zembra/client/server_records.hpp"

#include <gtest/gtest.h>

namespace zembra {
namespace {

// Reduces a read to "ok" or its error message, so each case compares a single string.
template <class Read>
std::string read_error(std::string_view text, Read read) {
    auto r = json_read_text(text, read);
    return r ? "ok" : r.error().message;
}

TEST(ServerRecords, ReadRepliesStrictly) {
    struct Case {
        std::string text;
        std::string result;
    };
    // The first case carries an unknown field with nested values and still reads; the last shows
    // the positional array form.
    for (const Case& c : {Case{R"({"etag":"\"a\"","extra":[1,{"x":2}]})", "ok"},
                          Case{R"({"etag":"a","etag":"b"})", "duplicate field `etag`"},
                          Case{R"({})", "missing field `etag`"}, Case{R"(["a"])", "ok"}}) {
        EXPECT_EQ(read_error(c.text, json_read_etag_body), c.result) << c.text;
    }
    // The meta record requires last_used, while complete_info reads without updated or last_used.
    EXPECT_EQ(read_error(R"({"size":1,"created":"c","updated":"u","gen":1})", json_read_meta),
              "missing field `last_used`");
    EXPECT_EQ(read_error(R"({"size":1,"created":"c","gen":2})", json_read_complete_info), "ok");
}

TEST(ServerRecords, ApiErrorBodyTakesNullsButNotAShortArray) {
    auto both_null = json_read_text(R"({"error":null,"message":null})", json_read_api_error_body);
    ASSERT_TRUE(both_null);
    EXPECT_FALSE(both_null->error);
    EXPECT_FALSE(both_null->message);
    // A two-element array fills error and message in that order.
    auto full = json_read_text(R"(["not_found","no such backup"])", json_read_api_error_body);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->error, "not_found");
    // Although nulls are taken, a short array is refused rather than read with its missing fields
    // left empty.
    EXPECT_EQ(read_error(R"(["not_found"])", json_read_api_error_body),
              "invalid length 1, expected struct ApiErrorBody with 2 elements");
}

TEST(ServerRecords, PartNumberMustFitIn32Bits) {
    // 4294967295 is 2^32 − 1, the largest u32, so it reads; one more is refused.
    EXPECT_EQ(read_error(R"({"n":4294967295,"etag":"e"})", json_read_part_ref), "ok");
    EXPECT_EQ(read_error(R"({"n":4294967296,"etag":"e"})", json_read_part_ref),
              "invalid value: integer `4294967296`, expected u32");
}

TEST(ServerRecords, SessionArrayFormAndStateFileForm) {
    auto session = json_read_text(R"(["up1",3,8388608,10000])", json_read_upload_session);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->upload_id, "up1");
    EXPECT_EQ(session->gen, 3u);
    EXPECT_EQ(session->part_size, 8388608u);
    EXPECT_EQ(session->max_parts, 10000u);

    // Compact style emits no whitespace, which the exact expected string relies on.
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_array();
    json_write_upload_session(w, *session);
    json_write_part_ref(w, PartRef{2, "\"e\""});
    w.end_array();
    EXPECT_EQ(w.finish().value(),
              R"([{"uploadId":"up1","gen":3,"partSize":8388608,"maxParts":10000},{"n":2,"etag":"\"e\""}])");

    // Parsed to a generic value first, so the length check is also shown on the read-from-value
    // path: a fifth element is refused, unlike an unknown object field.
    JsonReader r(R"(["up1",3,8388608,10000,"extra"])");
    auto value = json_parse_value(r);
    ASSERT_TRUE(value);
    auto too_long = json_read_from_value(*value, json_read_upload_session);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace zembra
