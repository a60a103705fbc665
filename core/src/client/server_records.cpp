/*
 * Reads the server's JSON replies into client structs and writes two of those shapes back out.
 * Each json_read_* function passes the reader to a function-local static JsonRecord, which lists
 * the object's keys with a presence rule, the member each key fills and the reader for that
 * member's type. Each record is built on its first use and shared by every later call. Every field
 * is Required except the two in ApiErrorBody. The writers spell out the same keys by hand, so a
 * change to a key must be made in both places.
 */
#include "zembra/client/server_records.hpp"

namespace zembra {

namespace {

constexpr auto Required = JsonPresence::Required;
constexpr auto Optional = JsonPresence::Optional;

// A function-local static, so the table is built once on the first call, and C++ makes that first
// construction thread-safe.
const JsonRecord<UploadSession>& upload_session_record() {
    static const JsonRecord<UploadSession> record(
        "UploadSession", {json_field("uploadId", Required, &UploadSession::upload_id, json_read_string),
                          json_field("gen", Required, &UploadSession::gen, json_read_u64),
                          json_field("partSize", Required, &UploadSession::part_size, json_read_u64),
                          json_field("maxParts", Required, &UploadSession::max_parts, json_read_u64)});
    return record;
}

const JsonRecord<PartRef>& part_ref_record() {
    static const JsonRecord<PartRef> record("PartRef",
                                            {json_field("n", Required, &PartRef::n, json_read_u32),
                                             json_field("etag", Required, &PartRef::etag, json_read_string)});
    return record;
}

const JsonRecord<EtagBody>& etag_body_record() {
    static const JsonRecord<EtagBody> record("EtagBody",
                                             {json_field("etag", Required, &EtagBody::etag, json_read_string)});
    return record;
}

const JsonRecord<CompleteInfo>& complete_info_record() {
    static const JsonRecord<CompleteInfo> record(
        "CompleteInfo", {json_field("size", Required, &CompleteInfo::size, json_read_u64),
                         json_field("created", Required, &CompleteInfo::created, json_read_string),
                         json_field("gen", Required, &CompleteInfo::gen, json_read_u64)});
    return record;
}

const JsonRecord<Meta>& meta_record() {
    static const JsonRecord<Meta> record("Meta", {json_field("size", Required, &Meta::size, json_read_u64),
                                                  json_field("created", Required, &Meta::created, json_read_string),
                                                  json_field("updated", Required, &Meta::updated, json_read_string),
                                                  json_field("last_used", Required, &Meta::last_used, json_read_string),
                                                  json_field("gen", Required, &Meta::gen, json_read_u64)});
    return record;
}

// Both keys are marked Optional and use the optional-string reader, so the error body is not held
// to either key being present.
const JsonRecord<ApiErrorBody>& api_error_body_record() {
    static const JsonRecord<ApiErrorBody> record(
        "ApiErrorBody", {json_field("error", Optional, &ApiErrorBody::error, json_read_optional_string),
                         json_field("message", Optional, &ApiErrorBody::message, json_read_optional_string)});
    return record;
}

}  // namespace

JsonResult<UploadSession> json_read_upload_session(JsonReader& r) { return upload_session_record().read(r); }
JsonResult<PartRef> json_read_part_ref(JsonReader& r) { return part_ref_record().read(r); }
JsonResult<EtagBody> json_read_etag_body(JsonReader& r) { return etag_body_record().read(r); }
JsonResult<CompleteInfo> json_read_complete_info(JsonReader& r) { return complete_info_record().read(r); }
JsonResult<Meta> json_read_meta(JsonReader& r) { return meta_record().read(r); }
JsonResult<ApiErrorBody> json_read_api_error_body(JsonReader& r) { return api_error_body_record().read(r); }

// Uses the same four keys, in the same order, that upload_session_record reads, so
// json_read_upload_session can read back what this writes.
void json_write_upload_session(JsonWriter& w, const UploadSession& session) {
    w.begin_object();
    w.key("uploadId");
    w.string(session.upload_id);
    w.key("gen");
    w.u64(session.gen);
    w.key("partSize");
    w.u64(session.part_size);
    w.key("maxParts");
    w.u64(session.max_parts);
    w.end_object();
}

void json_write_part_ref(JsonWriter& w, const PartRef& part) {
    w.begin_object();
    w.key("n");
    // n is read back with json_read_u32, so it is written through u64 with no loss of range.
    w.u64(part.n);
    w.key("etag");
    w.string(part.etag);
    w.end_object();
}

}  // namespace zembra
