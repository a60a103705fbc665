#pragma once

// The HTTP transport of the server client: one libcurl easy handle (and so one connection pool), with the
// client's fixed settings, redirects followed here rather than by libcurl so that the bearer token stays with
// the origin it was meant for, and reply bodies bounded by the caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zembra::http {

// What kind of transport failure it was; the retry rule tells these apart.
enum class FailureKind { Build, Redirect, Decode, Other };

struct TransportError {
    FailureKind kind = FailureKind::Other;
    std::string description;
};

// How much of a reply body is taken: bytes up to `keep` are kept, further bytes are only counted, and the
// transfer is cut as soon as more than `max` bytes have come.
struct BodyLimit {
    std::uint64_t keep = 0;
    std::uint64_t max = 0;
};

struct Request {
    std::string_view method;  // GET, POST, PUT or DELETE
    std::string url;
    std::vector<std::string> headers;  // "Name: value", sent on every hop
    // "Bearer ..." or empty; sent only while the request stays at the scheme, host and port of `url`.
    std::string_view authorization;
    std::optional<std::span<const std::uint8_t>> body;
    std::function<BodyLimit(std::uint16_t status)> body_limit;  // asked once per reply, when its status is known
};

struct Response {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, names as sent
    std::string body;                                          // the kept bytes
    std::uint64_t body_len = 0;                                // every body byte received
    bool overflow = false;     // more than the limit's max came and the transfer was cut
    bool body_failed = false;  // the transfer failed while the body of the reply was being read
    std::string body_error;    // the transport's description of that failure

    // The value of the first header of that name (ASCII case ignored), trimmed of blanks; none when absent or
    // when the value is not visible ASCII text.
    std::optional<std::string> header(std::string_view name) const;
};

// Called about once a second while a transfer runs, also while it waits on a silent server. It may throw to end the
// transfer: the exception is caught inside the transport's callback, the transfer is aborted, and the exception
// leaves perform() as it was thrown.
using Interrupt = std::function<void()>;

// Called from the same place as the interrupt, each time with the bytes sent and received so far by the request in
// flight (every request and every redirect hop counts from 0). It may throw as the interrupt may.
using BytesMoved = std::function<void(std::uint64_t moved)>;

// A redirect keeps the Authorization header only when it stays at the same scheme, host and port.
bool same_origin(std::string_view from_url, std::string_view to_url);

class Session {
public:
    static std::expected<std::shared_ptr<Session>, TransportError> create();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends the request, following up to 10 redirects to http or https URLs. A transport failure is an error,
    // except once a reply's status has come: a failure while reading its body sets body_failed. Requests from
    // several threads take turns. An empty interrupt or bytes-moved hook is never called.
    std::expected<Response, TransportError> perform(const Request& request, const Interrupt& interrupt,
                                                    const BytesMoved& moved);

private:
    explicit Session(void* curl) : curl_(curl) {}
    std::mutex mu_;
    void* curl_;
};

}  // namespace zembra::http
