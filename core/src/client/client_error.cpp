/*
 * Builds the client's error values and turns them into text and a retry decision. Each named
 * constructor sets `kind` and only the fields that kind uses, and `display` and `is_retryable`
 * both switch on `kind` to read those fields.
 */
#include <fmt/format.h>

#include "zembra/client/client.hpp"

namespace zembra {

ClientError ClientError::http(HttpKind kind, std::string description) {
    ClientError e;
    e.kind = Kind::Http;
    e.http_kind = kind;
    e.message = std::move(description);
    return e;
}

ClientError ClientError::api(std::uint16_t status, std::string code, std::string message) {
    ClientError e;
    e.kind = Kind::Api;
    e.status = status;
    e.code = std::move(code);
    e.message = std::move(message);
    return e;
}

ClientError ClientError::etag_changed() {
    ClientError e;
    e.kind = Kind::EtagChanged;
    return e;
}

ClientError ClientError::protocol(std::string text) {
    ClientError e;
    e.kind = Kind::Protocol;
    e.message = std::move(text);
    return e;
}

ClientError ClientError::from_io(IoError error) {
    ClientError e;
    e.kind = Kind::Io;
    e.io = std::move(error);
    return e;
}

std::string ClientError::display() const {
    switch (kind) {
        case Kind::Http: return fmt::format("http error: {}", message);
        case Kind::Api: return fmt::format("api error {}: {}: {}", status, code, message);
        case Kind::EtagChanged: return "backup changed while it was being read (etag changed)";
        case Kind::Protocol: return fmt::format("protocol error: {}", message);
        case Kind::Io: return fmt::format("io error: {}", io.display());
    }
    // Reached only when `kind` holds none of the listed values; the text is then empty.
    return {};
}

std::string client_error_display(const ClientError& error) { return error.display(); }

// An HTTP failure is retried only when its kind is `Other`. An API error is retried on 429 or any
// status from 500 up, unless its code is "budget_exceeded": a 503 with that code is not retried.
bool is_retryable(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::Http: return error.http_kind == ClientError::HttpKind::Other;
        case ClientError::Kind::Api:
            return error.code != "budget_exceeded" && (error.status >= 500 || error.status == 429);
        default: return false;
    }
}

}  // namespace zembra
