#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zembra::test_server {

// The calls of the backup API, each one route.
enum class Route { Create, Update, Part, Complete, Meta, Touch, Delete, Read };

// A scripted answer to one request of a route: either a reply of its own in place of the real one, or the real
// reply spoilt in one way.
struct Fault {
    enum class Kind {
        Reply,              // status, body and headers as given
        Pass,               // the real reply: lets the faults scripted after it wait for a later request
        Drop,               // the connection is closed before any byte of a reply
        CutBody,            // the real reply, with the connection closed halfway through its body
        IgnoreRange,        // reads: 200 with the whole object, whatever the Range header asked for
        WrongContentRange,  // reads: the real 206 body with a Content-Range one byte later than the bytes sent
        ShortBody,          // reads: the real 206 Content-Range with the last byte of the body left out
        ChangedEtag,        // the real reply with another ETag: the header of a read, the "etag" of a part reply
        Hold,               // the request waits, logged but unserved, until release_held() or stop(); then served
    };

    Kind kind = Kind::Reply;
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // An error reply with the body {"error": code, "message": message}; an empty code sends an empty body.
    static Fault error(int status, std::string code = "", std::string message = "");
    // A reply with exactly this status, body and headers (a redirect, a malformed record, ...).
    static Fault reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    static Fault drop() { return of(Kind::Drop); }
    static Fault cut_body() { return of(Kind::CutBody); }
    static Fault ignore_range() { return of(Kind::IgnoreRange); }
    static Fault wrong_content_range() { return of(Kind::WrongContentRange); }
    static Fault short_body() { return of(Kind::ShortBody); }
    static Fault pass() { return of(Kind::Pass); }
    static Fault changed_etag() { return of(Kind::ChangedEtag); }
    static Fault hold() { return of(Kind::Hold); }

private:
    static Fault of(Kind kind) {
        Fault f;
        f.kind = kind;
        return f;
    }
};

// One request as the server received it.
struct LoggedRequest {
    std::optional<Route> route;  // none for a request outside the API
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // the first 64 KiB of the body
    std::uint64_t body_size = 0;  // the whole body's length

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

struct Options {
    std::filesystem::path root;  // where backups and upload sessions are kept; created when missing
    int port = 0;                // 0: any free port
    std::string prefix;          // a path before /api/backups, such as "/prefix"; empty for none
    // Both set: serve HTTPS with this PEM certificate and key instead of plain HTTP.
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // Called with each request on the thread serving it, before the request shows in requests() (and before a held
    // request waits).
    std::function<void(const LoggedRequest&)> on_request;
};

// A faithful backup server of the API on 127.0.0.1, run on threads of this process. Requests on each route can
// be answered with scripted faults, and every request is logged. Stopping and starting again keeps everything
// stored under the root folder.
class TestServer {
public:
    // Starts listening; throws std::runtime_error when it cannot.
    explicit TestServer(Options options);
    // Plain HTTP on a free port, keeping its data under root.
    explicit TestServer(const std::filesystem::path& root);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "http://127.0.0.1:{port}" (https for TLS) followed by the prefix.
    std::string url() const;
    int port() const;

    // Stops listening and waits for the requests in flight; start() loads the root folder afresh and listens
    // again on the same port.
    void stop();
    void start();

    // The next `times` requests of the route get this fault, after any faults scripted before.
    void script(Route route, Fault fault, unsigned times = 1);
    // Lets every held request that has been logged go on to be served.
    void release_held();
    // Waits up to timeout until `count` requests of the route have been held by Fault::hold() since the start.
    bool wait_held(Route route, unsigned count = 1, std::chrono::milliseconds timeout = std::chrono::minutes(5)) const;
    // Releases as release_held() does and waits until each released request has been answered (or its client has
    // gone).
    void release_held_and_wait();
    // Forgets the faults scripted and not yet used.
    void clear_faults();
    // After `reads` more reads of the backup, its stored version gets a new ETag, as if it had been replaced.
    void change_etag_after_reads(std::string_view id, unsigned reads);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(Route route) const;
    void clear_requests();

    std::optional<std::string> stored_bytes(std::string_view id) const;
    std::optional<std::string> stored_etag(std::string_view id) const;
    // Stores bytes as a new completed version of a backup; verifier_hex is the hex SHA-256 of the write token.
    void store_backup(std::string_view id, std::string_view verifier_hex, std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zembra::test_server
