#pragma once

// The JSON records of the backup server's API. Replies are read strictly (unknown keys skipped, a repeated key or a
// missing required key refused); keys are camelCase as the server spells them, except "last_used" of Meta.

#include <cstdint>
#include <optional>
#include <string>

#include "zembra/json/json.hpp"

namespace zembra {

// An upload session opened by create or update.
struct UploadSession {
    std::string upload_id;        // "uploadId": sent back as the x-upload-id header and in the complete request
    std::uint64_t gen = 0;        // sent back unchanged in the complete request
    std::uint64_t part_size = 0;  // "partSize"
    std::uint64_t max_parts = 0;  // "maxParts"
};

// One part the server has accepted.
struct PartRef {
    std::uint32_t n = 0;  // from 1
    std::string etag;
};

// The reply of a part upload.
struct EtagBody {
    std::string etag;
};

// The reply of the complete request.
struct CompleteInfo {
    std::uint64_t size = 0;
    std::string created;
    std::uint64_t gen = 0;
};

// The reply of the metadata request; only its existence matters to callers.
struct Meta {
    std::uint64_t size = 0;
    std::string created;
    std::string updated;
    std::string last_used;
    std::uint64_t gen = 0;
};

// The body of an error reply; both members may be absent or null.
struct ApiErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
};

// Record readers at the reader's position (object or array form). Read a whole reply with json_read_text and a
// value of the state file with json_read_from_value.
JsonResult<UploadSession> json_read_upload_session(JsonReader& r);
JsonResult<PartRef> json_read_part_ref(JsonReader& r);
JsonResult<EtagBody> json_read_etag_body(JsonReader& r);
JsonResult<CompleteInfo> json_read_complete_info(JsonReader& r);
JsonResult<Meta> json_read_meta(JsonReader& r);
JsonResult<ApiErrorBody> json_read_api_error_body(JsonReader& r);

// Writes the object form with keys in declared order (the local state file's form).
void json_write_upload_session(JsonWriter& w, const UploadSession& session);
void json_write_part_ref(JsonWriter& w, const PartRef& part);

}  // namespace zembra
