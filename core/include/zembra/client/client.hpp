#pragma once

// The one client of the backup server: a small JSON-and-bytes API under {base}/api/backups. Every call blocks the
// calling thread, and every call that reaches the server makes at most three attempts (see is_retryable).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zembra/client/server_records.hpp"
#include "zembra/io/io_error.hpp"
#include "zembra/keys/keys.hpp"

namespace zembra {

namespace http {
class Session;
}

// The error of every server call.
struct ClientError {
    enum class Kind { Http, Api, EtagChanged, Protocol, Io };
    // For Http: what failed in the transport. Build, Redirect and Decode failures are never retried.
    enum class HttpKind { Build, Redirect, Decode, Other };

    Kind kind = Kind::Protocol;
    HttpKind http_kind = HttpKind::Other;  // Http
    std::uint16_t status = 0;              // Api
    std::string code;                      // Api: the server's error code ("unknown" when it gave none)
    std::string message;  // Http: the transport's description; Api: the server's message; Protocol: the fixed text
    IoError io;           // Io

    static ClientError http(HttpKind kind, std::string description);
    static ClientError api(std::uint16_t status, std::string code, std::string message);
    static ClientError etag_changed();
    static ClientError protocol(std::string text);
    static ClientError from_io(IoError error);

    std::string display() const;
};

std::string client_error_display(const ClientError& error);

// Whether the attempt loop tries again after this error: transport failures other than Build, Redirect and
// Decode, and Api errors with status 429 or 500 and above, unless the code is "budget_exceeded".
bool is_retryable(const ClientError& error);

// The part size of every upload session: 8 MiB.
inline constexpr std::uint64_t part_size_bytes = 8388608;

// A handle on the server: its base URL and a shared HTTP connection pool. Copies share the pool and are used by
// one job's thread at a time.
class ApiClient {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using Interrupt = std::function<void()>;
    using BytesMoved = std::function<void(std::uint64_t moved)>;

    // Trims the text (Unicode white space) and its trailing '/'; it must then begin with "http://" or "https://".
    static std::expected<ApiClient, ClientError> create(std::string_view base);

    // The base URL, without a trailing '/'.
    const std::string& base() const { return base_; }

    // Replaces how the pauses between attempts are slept (tests record them instead); by default the calling
    // thread sleeps.
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // Lets the calls of this client, and of copies made from it afterwards, be ended from outside: the interrupt is
    // called about once a second while a request is in flight (also while the server is silent), and before and
    // during the pauses between attempts. It may throw; the request in flight is then aborted and the exception
    // leaves the call unchanged. It runs on the thread of the call and must be safe to call from any thread.
    void set_interrupt(Interrupt interrupt) { interrupt_ = std::move(interrupt); }
    const Interrupt& interrupt() const { return interrupt_; }
    // Lets the calls of this client, and of copies made from it afterwards, tell whether bytes are moving: the hook is
    // called just before the interrupt while a request is in flight, with the bytes sent and received so far by that
    // request (each request, a retry or a redirect hop included, counts from 0). It runs on the thread of the call and
    // may throw as the interrupt may.
    void set_bytes_moved(BytesMoved moved) { bytes_moved_ = std::move(moved); }
    const BytesMoved& bytes_moved() const { return bytes_moved_; }
    // A pause between attempts, through the sleeper, with the interrupt called before and after it (and, when the
    // calling thread sleeps, every 100 ms during it).
    void sleep(std::chrono::milliseconds pause) const;

    // The shared HTTP session, for the calls of this module.
    http::Session& session() const { return *http_; }

private:
    ApiClient(std::string base, std::shared_ptr<http::Session> http);

    std::string base_;
    std::shared_ptr<http::Session> http_;
    Sleeper sleeper_;  // empty: the calling thread sleeps
    Interrupt interrupt_;
    BytesMoved bytes_moved_;
};

// The server used when ZEMBRA_URL is unset or blank: the build setting ZEMBRA_DEFAULT_URL.
std::string_view default_server_url();

// The server's base URL as set: ZEMBRA_URL, or the default server endpoint when it is unset, not valid UTF-8, or
// blank.
std::string server_url_from_env();

// A client for server_url_from_env().
std::expected<ApiClient, ClientError> client_from_env();

// The write token as unpadded base64url (always 43 characters), sent as "Authorization: Bearer {}".
std::string bearer_token_text(const DerivedKeys& keys);

std::expected<UploadSession, ClientError> create_backup_session(const ApiClient& client, const DerivedKeys& keys,
                                                                std::uint64_t size);
std::expected<UploadSession, ClientError> open_update_session(const ApiClient& client, const DerivedKeys& keys,
                                                              std::uint64_t size);
// upload_id must be visible ASCII text, as the server's sessions are; anything else is refused before sending.
std::expected<PartRef, ClientError> upload_part(const ApiClient& client, const DerivedKeys& keys,
                                                std::string_view upload_id, std::uint32_t n,
                                                std::span<const std::uint8_t> bytes);
std::expected<CompleteInfo, ClientError> complete_upload(const ApiClient& client, const DerivedKeys& keys,
                                                         const UploadSession& session, std::span<const PartRef> parts);
std::expected<Meta, ClientError> get_meta(const ApiClient& client, std::string_view id);
std::expected<void, ClientError> touch_backup(const ApiClient& client, const DerivedKeys& keys);
std::expected<void, ClientError> delete_stored_backup(const ApiClient& client, const DerivedKeys& keys);

// How much of a ranged reply's body is taken: up to `keep` bytes are kept, more are only counted, and the
// transfer is cut once more than `max` bytes have come.
struct RangeBodyLimit {
    std::uint64_t keep = 0;
    std::uint64_t max = 0;
};

// The reply of a ranged read.
struct RangeReply {
    std::string body;  // the kept bytes; empty for 416
    std::optional<std::string> etag;
    std::optional<std::string> content_range;
    std::uint16_t status = 0;
    std::uint64_t body_len = 0;  // every body byte received
    bool overflow = false;       // the body was longer than the limit's max and was cut
};

// GET {base}/api/backups/{id} with the Range header; a 416 reply is returned as a reply, not an error.
std::expected<RangeReply, ClientError> get_with_range(const ApiClient& client, std::string_view id,
                                                      std::string_view range, RangeBodyLimit limit);

}  // namespace zembra
