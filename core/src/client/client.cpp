/*
 * Implements the calls to the backup server's REST API. Each call checks its ids, builds a Request
 * with a compact JSON body and, where needed, a bearer Authorization header, then sends it through
 * with_attempts. with_attempts retries failures that is_retryable accepts, pausing between tries,
 * and applies a status rule to each reply. record_call then parses a 2xx JSON record, while
 * bodiless_call ignores the body. The BodyLimit helpers choose, by status, how much of a reply
 * body is kept and how much is read. ApiClient holds the base URL, the HTTP session and the
 * interrupt and sleeper hooks used while pausing.
 */
#include "zembra/client/client.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "client/http_session.hpp"
#include "zembra/json/json.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// 64 KiB: the cap for error bodies and for success bodies that are counted but not kept.
constexpr std::uint64_t error_body_cap = 64 * 1024;
// 1 MiB: the largest JSON record kept, which matches the overflow message in record_call.
constexpr std::uint64_t record_body_cap = 1024 * 1024;
constexpr int max_attempts = 3;
constexpr std::size_t max_upload_id_len = 1024;
// How much of a non-JSON error body goes into the Api error's message.
constexpr std::size_t error_message_chars = 200;

using http::BodyLimit;

// Each listed transport kind maps to the HttpKind of the same name; Other, and any value not
// listed, becomes Other.
ClientError from_transport(const http::TransportError& e) {
    switch (e.kind) {
        case http::FailureKind::Build: return ClientError::http(ClientError::HttpKind::Build, e.description);
        case http::FailureKind::Redirect: return ClientError::http(ClientError::HttpKind::Redirect, e.description);
        case http::FailureKind::Decode: return ClientError::http(ClientError::HttpKind::Decode, e.description);
        case http::FailureKind::Other: break;
    }
    return ClientError::http(ClientError::HttpKind::Other, e.description);
}

ClientError decode_error(std::string_view what) {
    return ClientError::http(ClientError::HttpKind::Decode, fmt::format("error decoding response body: {}", what));
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// Backup ids are 1 to 64 ASCII letters or digits, so they can be placed in the URL path without
// escaping.
bool valid_backup_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// An upload id goes into a request header, so only visible ASCII text is let through.
bool valid_upload_id(std::string_view id) {
    // The range 0x21-0x7E leaves out space, control bytes such as CR and LF, and every byte above
    // 0x7E, any of which could split or corrupt the header line.
    if (id.empty() || id.size() > max_upload_id_len) return false;
    for (const char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

std::expected<void, ClientError> check_backup_id(std::string_view id) {
    if (!valid_backup_id(id)) return std::unexpected(ClientError::protocol("invalid backup id"));
    return {};
}

std::string backup_url(const ApiClient& client, std::string_view id, std::string_view suffix) {
    return fmt::format("{}/api/backups/{}{}", client.base(), id, suffix);
}

// Error replies are read up to a cap; a longer body is cut there.
BodyLimit error_limit() { return BodyLimit{error_body_cap, error_body_cap}; }

// A 2xx reply keeps up to 1 MiB; any other status falls back to the error cap.
BodyLimit record_limit(std::uint16_t status) {
    return is_2xx(status) ? BodyLimit{record_body_cap, record_body_cap} : error_limit();
}

// Success bodies that are not read: counted up to the cap, kept nowhere.
BodyLimit unread_limit(std::uint16_t status) { return is_2xx(status) ? BodyLimit{0, error_body_cap} : error_limit(); }

// The Api error of a reply outside 200-299, from its body when that is an error record, else from its text.
ClientError api_error(const http::Response& reply) {
    // A body that failed to arrive is read as empty text, which does not parse, so the result is
    // status, "unknown" and an empty message.
    const std::string text = reply.body_failed ? std::string() : lossy_utf8(reply.body);
    if (auto body = json_read_text(text, json_read_api_error_body)) {
        // A record without an error field reports "unknown"; one without a message reports an
        // empty message.
        return ClientError::api(reply.status, body->error.value_or("unknown"), body->message.value_or(""));
    }
    return ClientError::api(reply.status, "unknown", std::string(take_chars(text, error_message_chars)));
}

std::expected<http::Response, ClientError> check_status(http::Response reply) {
    if (is_2xx(reply.status)) return reply;
    return std::unexpected(api_error(reply));
}

// The client's interrupt hook and byte counter are handed to the session, so a transfer can be
// stopped and measured while it runs.
std::expected<http::Response, ClientError> send(const ApiClient& client, const http::Request& request) {
    auto reply = client.session().perform(request, client.interrupt(), client.bytes_moved());
    if (!reply) return std::unexpected(from_transport(reply.error()));
    return std::move(*reply);
}

// Up to three attempts of the request, with a pause of 0.5 s after the first and 1 s after the second.
// status_rule turns a reply into the call's result or an Api error.
template <class StatusRule>
std::expected<http::Response, ClientError> with_attempts(const ApiClient& client, const http::Request& request,
                                                         StatusRule status_rule) {
    for (int attempt = 1;; ++attempt) {
        auto result = send(client, request);
        if (result) result = status_rule(std::move(*result));
        // The status rule runs inside the loop, so an Api error it returns is retried like a
        // transport error whenever is_retryable accepts it. The last attempt's result is returned
        // as is.
        if (result || attempt == max_attempts || !is_retryable(result.error())) return result;
        // 250 << 1 = 500 ms after the first attempt and 250 << 2 = 1000 ms after the second; after
        // the third there is no pause.
        client.sleep(std::chrono::milliseconds(250 << attempt));
    }
}

// A call whose 2xx reply is a JSON record.
template <class Read>
auto record_call(const ApiClient& client, http::Request request, Read read)
    -> std::expected<typename decltype(read(std::declval<JsonReader&>()))::value_type, ClientError> {
    // Any limit the caller set is replaced, so every record call keeps 2xx bodies up to 1 MiB.
    request.body_limit = record_limit;
    auto reply = with_attempts(client, request, check_status);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The body is read outside the attempts: the server has acted on the request, and asking again (a completion
    // above all) could fail where the first call worked.
    if (reply->body_failed) return std::unexpected(decode_error(reply->body_error));
    // overflow means the reply went past the kept limit, so the record would be cut short.
    if (reply->overflow) return std::unexpected(decode_error("the reply is larger than 1 MiB"));
    auto record = json_read_text(reply->body, read);
    if (!record) return std::unexpected(decode_error(record.error().display()));
    return std::move(*record);
}

// A call whose reply body is not read, so a body broken off after a 2xx status still counts as success.
std::expected<void, ClientError> bodiless_call(const ApiClient& client, http::Request request) {
    request.body_limit = unread_limit;
    auto reply = with_attempts(client, request, check_status);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

// A failed session passes through unchanged; a successful one must use part_size_bytes and an
// upload id that can go into a header.
std::expected<UploadSession, ClientError> checked_session(std::expected<UploadSession, ClientError> session) {
    if (!session) return session;
    if (session->part_size != part_size_bytes) {
        return std::unexpected(ClientError::protocol("server part size is not 8 MiB"));
    }
    if (!valid_upload_id(session->upload_id)) {
        return std::unexpected(ClientError::protocol("server upload id is not visible ASCII text"));
    }
    return session;
}

std::expected<std::string, ClientError> json_body(JsonWriter& writer) {
    auto text = writer.finish();
    if (!text) return std::unexpected(ClientError::http(ClientError::HttpKind::Build, text.error().display()));
    return std::move(*text);
}

// The span borrows the string's bytes, so the string must outlive the request, as the local body
// strings in the calls below do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "Bearer {token}", wiped from memory when done with.
class Authorization {
public:
    // The token text is copied into the reserved buffer and then wiped, leaving only text_ to wipe
    // in the destructor.
    explicit Authorization(const DerivedKeys& keys) {
        std::string token = bearer_token_text(keys);
        // Sized once: a buffer outgrown while the token is in it would be freed unwiped.
        text_.reserve(7 + token.size());
        text_.append("Bearer ").append(token);
        sodium_memzero(token.data(), token.size());
    }
    // Copying is deleted so that no unwiped copy of the header text is left behind by this class.
    ~Authorization() { sodium_memzero(text_.data(), text_.size()); }
    Authorization(const Authorization&) = delete;
    Authorization& operator=(const Authorization&) = delete;
    std::string_view view() const { return text_; }

private:
    std::string text_;
};

}  // namespace

ApiClient::ApiClient(std::string base, std::shared_ptr<http::Session> http)
    : base_(std::move(base)), http_(std::move(http)) {}

void ApiClient::sleep(std::chrono::milliseconds pause) const {
    // Runs the interrupt hook if one is set; stopping the wait is left to whatever the hook does.
    const auto check = [this] {
        if (interrupt_) interrupt_();
    };
    check();
    // An injected sleeper takes the whole pause in one call, with the hook checked before and
    // after it.
    if (sleeper_) {
        sleeper_(pause);
        check();
        return;
    }
    // In slices, so that an interrupt is heard within one of them rather than after the whole pause.
    constexpr std::chrono::milliseconds slice(100);
    // A 500 ms pause becomes five 100 ms slices; a 250 ms pause becomes 100, 100 and 50 ms, with a
    // check after each slice.
    for (auto left = pause; left.count() > 0; left -= slice) {
        std::this_thread::sleep_for(std::min(left, slice));
        check();
    }
}

std::expected<ApiClient, ClientError> ApiClient::create(std::string_view base) {
    std::string_view text = trim_whitespace(base);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (!text.starts_with("https://") && !text.starts_with("http://")) {
        return std::unexpected(ClientError::protocol("base url must start with http:// or https://"));
    }
    auto session = http::Session::create();
    if (!session) return std::unexpected(from_transport(session.error()));
    return ApiClient(std::string(text), std::move(*session));
}

// ZEMBRA_DEFAULT_URL is a macro fixed at build time.
std::string_view default_server_url() { return ZEMBRA_DEFAULT_URL; }

std::string server_url_from_env() {
    const char* value = std::getenv("ZEMBRA_URL");
    // The variable is used only when it is valid UTF-8 and not blank; it is returned untrimmed,
    // and create trims it later.
    if (value && is_valid_utf8(value) && !trim_whitespace(value).empty()) return value;
    return std::string(default_server_url());
}

std::expected<ApiClient, ClientError> client_from_env() { return ApiClient::create(server_url_from_env()); }

// A 32-byte token encodes to 43 URL-safe base64 characters without padding. ENCODED_LEN leaves
// room for a terminating NUL, which the resize to the C string length drops.
std::string bearer_token_text(const DerivedKeys& keys) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_ENCODED_LEN(32, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), keys.write_token.data(), keys.write_token.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::expected<UploadSession, ClientError> create_backup_session(const ApiClient& client, const DerivedKeys& keys,
                                                                std::uint64_t size) {
    // The verifier is the lowercase hex SHA-256 of the write token, 64 characters long. Creation
    // sends it in the body and sends no Authorization header.
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, keys.write_token.data(), keys.write_token.size());
    // Request bodies are compact, with their keys in ascending byte order.
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("id");
    w.string(keys.id.view());
    w.key("partSize");
    w.u64(part_size_bytes);
    w.key("size");
    w.u64(size);
    w.key("verifier");
    w.string(hex_lower(digest));
    w.end_object();
    auto body = json_body(w);
    if (!body) return std::unexpected(std::move(body.error()));

    // The body string stays alive until the call returns, which the byte span into it requires.
    http::Request request{.method = "POST",
                          .url = client.base() + "/api/backups",
                          .headers = {"Content-Type: application/json"},
                          .authorization = {},
                          .body = bytes_of(*body),
                          .body_limit = {}};
    return checked_session(record_call(client, std::move(request), json_read_upload_session));
}

std::expected<UploadSession, ClientError> open_update_session(const ApiClient& client, const DerivedKeys& keys,
                                                              std::uint64_t size) {
    // An update names the backup in the URL, so the id is checked first and the body carries only
    // sizes.
    if (auto ok = check_backup_id(keys.id.view()); !ok) return std::unexpected(std::move(ok.error()));
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("partSize");
    w.u64(part_size_bytes);
    w.key("size");
    w.u64(size);
    w.end_object();
    auto body = json_body(w);
    if (!body) return std::unexpected(std::move(body.error()));

    Authorization auth(keys);
    http::Request request{.method = "PUT",
                          .url = backup_url(client, keys.id.view(), ""),
                          .headers = {"Content-Type: application/json"},
                          .authorization = auth.view(),
                          .body = bytes_of(*body),
                          .body_limit = {}};
    return checked_session(record_call(client, std::move(request), json_read_upload_session));
}

std::expected<PartRef, ClientError> upload_part(const ApiClient& client, const DerivedKeys& keys,
                                                std::string_view upload_id, std::uint32_t n,
                                                std::span<const std::uint8_t> bytes) {
    // Parts are numbered from 1; 0 is refused before any request is made.
    if (n == 0) return std::unexpected(ClientError::protocol("part numbers start at 1"));
    if (auto ok = check_backup_id(keys.id.view()); !ok) return std::unexpected(std::move(ok.error()));
    // Checked here again because the upload id goes straight into the x-upload-id header.
    if (!valid_upload_id(upload_id)) return std::unexpected(ClientError::protocol("invalid upload id"));

    Authorization auth(keys);
    http::Request request{
        .method = "PUT",
        .url = backup_url(client, keys.id.view(), fmt::format("/parts/{}", n)),
        .headers = {fmt::format("x-upload-id: {}", upload_id), "Content-Type: application/octet-stream"},
        .authorization = auth.view(),
        .body = bytes,
        .body_limit = {}};
    auto etag = record_call(client, std::move(request), json_read_etag_body);
    if (!etag) return std::unexpected(std::move(etag.error()));
    // The server's ETag is paired with the part number for the later complete_upload call.
    return PartRef{n, std::move(etag->etag)};
}

std::expected<CompleteInfo, ClientError> complete_upload(const ApiClient& client, const DerivedKeys& keys,
                                                         const UploadSession& session, std::span<const PartRef> parts) {
    if (auto ok = check_backup_id(keys.id.view()); !ok) return std::unexpected(std::move(ok.error()));
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    // The keys stay in ascending byte order: gen, parts, uploadId, and etag before n within each
    // part. The parts go in the order the caller gives them.
    w.key("gen");
    w.u64(session.gen);
    w.key("parts");
    w.begin_array();
    for (const PartRef& p : parts) {
        w.begin_object();
        w.key("etag");
        w.string(p.etag);
        w.key("n");
        w.u64(p.n);
        w.end_object();
    }
    w.end_array();
    w.key("uploadId");
    w.string(session.upload_id);
    w.end_object();
    auto body = json_body(w);
    if (!body) return std::unexpected(std::move(body.error()));

    Authorization auth(keys);
    http::Request request{.method = "POST",
                          .url = backup_url(client, keys.id.view(), "/complete"),
                          .headers = {"Content-Type: application/json"},
                          .authorization = auth.view(),
                          .body = bytes_of(*body),
                          .body_limit = {}};
    return record_call(client, std::move(request), json_read_complete_info);
}

// Reading the metadata sends no Authorization header.
std::expected<Meta, ClientError> get_meta(const ApiClient& client, std::string_view id) {
    if (auto ok = check_backup_id(id); !ok) return std::unexpected(std::move(ok.error()));
    http::Request request{.method = "GET",
                          .url = backup_url(client, id, "/meta"),
                          .headers = {},
                          .authorization = {},
                          .body = std::nullopt,
                          .body_limit = {}};
    return record_call(client, std::move(request), json_read_meta);
}

std::expected<void, ClientError> touch_backup(const ApiClient& client, const DerivedKeys& keys) {
    // Both results are expected<void>, so the id error is returned as it is.
    if (auto ok = check_backup_id(keys.id.view()); !ok) return ok;
    Authorization auth(keys);
    http::Request request{.method = "POST",
                          .url = backup_url(client, keys.id.view(), "/touch"),
                          .headers = {},
                          .authorization = auth.view(),
                          .body = std::nullopt,
                          .body_limit = {}};
    return bodiless_call(client, std::move(request));
}

std::expected<void, ClientError> delete_stored_backup(const ApiClient& client, const DerivedKeys& keys) {
    if (auto ok = check_backup_id(keys.id.view()); !ok) return ok;
    Authorization auth(keys);
    http::Request request{.method = "DELETE",
                          .url = backup_url(client, keys.id.view(), ""),
                          .headers = {},
                          .authorization = auth.view(),
                          .body = std::nullopt,
                          .body_limit = {}};
    return bodiless_call(client, std::move(request));
}

// The range text is sent as given; for a 2xx reply the caller's limit decides how much is kept and
// read.
std::expected<RangeReply, ClientError> get_with_range(const ApiClient& client, std::string_view id,
                                                      std::string_view range, RangeBodyLimit limit) {
    if (auto ok = check_backup_id(id); !ok) return std::unexpected(std::move(ok.error()));
    http::Request request{.method = "GET",
                          .url = backup_url(client, id, ""),
                          .headers = {fmt::format("Range: {}", range)},
                          .authorization = {},
                          .body = std::nullopt,
                          .body_limit = [limit](std::uint16_t status) {
                              if (is_2xx(status)) return BodyLimit{limit.keep, limit.max};
                              return error_limit();
                          }};
    // A 416 reply is the caller's to judge; its body is not looked at. A read changes nothing on the server, so a
    // body broken off is read again.
    auto reply = with_attempts(client, request, [](http::Response r) -> std::expected<http::Response, ClientError> {
        // A 416 reply passes as a success and is never retried, so the caller sees its status.
        if (r.status == 416) return r;
        auto checked = check_status(std::move(r));
        // A body that broke off after a 2xx reply becomes an error here, so with_attempts may read
        // it again.
        if (checked && checked->body_failed) {
            return std::unexpected(ClientError::http(ClientError::HttpKind::Other, checked->body_error));
        }
        return checked;
    });
    if (!reply) return std::unexpected(std::move(reply.error()));
    RangeReply out;
    out.status = reply->status;
    // ETag and Content-Range are copied for every status, 416 included; the body fields are filled
    // only for other statuses.
    out.etag = reply->header("ETag");
    out.content_range = reply->header("Content-Range");
    if (reply->status != 416) {
        out.body = std::move(reply->body);
        out.body_len = reply->body_len;
        out.overflow = reply->overflow;
    }
    return out;
}

}  // namespace zembra
