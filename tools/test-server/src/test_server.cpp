/*
 * Runs a loopback HTTP or HTTPS server over the on-disk backup store and lets a test script what
 * each API route answers. Each request goes through handle: classify maps method and path to a
 * route, take_fault pops that route's next scripted fault, record logs the request, a Hold fault
 * waits for a release, and the other fault kinds either replace the store's answer or alter it
 * before it is written. The scripted faults, ETag countdowns, request log and hold tickets all
 * live in Impl under one mutex, shared by the library's handler threads and the test's thread.
 * listen must run before any call that reaches the store, and halt wakes held requests before it
 * stops the library, so stopping never waits on them.
 */
#include "test_server/test_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "store.hpp"

namespace zembra::test_server {

namespace fs = std::filesystem;

namespace {

// record keeps at most this many leading body bytes, while body_size keeps the full size; a 64 MiB
// part is logged as 65536 bytes with body_size 67108864.
constexpr std::size_t logged_body_max = 64 * 1024;

// ASCII-only case folding, enough for HTTP header names; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The result of classify: id is empty for Create, and part is set only for the Part route.
struct Classified {
    Route route;
    std::string id;
    std::string part;  // the part number text of a part upload
};

// Splits an API path into its route and the backup id (and part number) it names.
std::optional<Classified> classify(std::string_view method, std::string_view path, std::string_view prefix) {
    // With prefix "/v1" the base is "/v1/api/backups". starts_with also lets "/v1/api/backupsX"
    // through, and the '/' check below then rejects it.
    std::string base = std::string(prefix) + "/api/backups";
    if (!path.starts_with(base)) return std::nullopt;
    std::string_view rest = path.substr(base.size());
    // The bare collection path only accepts a create.
    if (rest.empty()) {
        if (method == "POST") return Classified{Route::Create, "", ""};
        return std::nullopt;
    }
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
    // The id runs up to the first slash, and tail keeps that slash: "abc/parts/3" gives id "abc"
    // and tail "/parts/3". The id is not checked here; serve passes it to the store, which answers
    // bad ids itself.
    auto slash = rest.find('/');
    std::string id(rest.substr(0, slash));
    std::string_view tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (tail.empty()) {
        if (method == "PUT") return Classified{Route::Update, id, ""};
        if (method == "GET" || method == "HEAD") return Classified{Route::Read, id, ""};
        if (method == "DELETE") return Classified{Route::Delete, id, ""};
        return std::nullopt;
    }
    if (tail.starts_with("/parts/") && method == "PUT") {
        // Seven is the length of "/parts/". The number is passed on as text, unparsed, so
        // "/parts/12" gives "12", and "/parts/" gives an empty part that still reaches the store.
        std::string_view n = tail.substr(7);
        if (n.find('/') != std::string_view::npos) return std::nullopt;
        return Classified{Route::Part, id, std::string(n)};
    }
    if (tail == "/complete" && method == "POST") return Classified{Route::Complete, id, ""};
    if (tail == "/meta" && method == "GET") return Classified{Route::Meta, id, ""};
    if (tail == "/touch" && method == "POST") return Classified{Route::Touch, id, ""};
    return std::nullopt;
}

// Any family other than IPv4 or IPv6 gives port 0.
std::uint16_t port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
}

// Shuts down this process's connected sockets whose local port is local_port (and, when given, whose peer port
// is peer_port). The server library does not hand sockets to handlers, so they are found among the descriptors.
void shut_down_sockets(int local_port, std::optional<int> peer_port) {
    // Every open descriptor of the process is listed on Linux, and names that are not numbers are
    // skipped. Descriptors that are not sockets fail getsockname, and a listening socket has no
    // peer and fails getpeername, so only connected sockets are ever shut down.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = 0;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        // shutdown rather than close: the library still owns the descriptor and closes it itself,
        // while the peer sees the stream end in both directions.
        if (port_of(local) == local_port && (!peer_port || port_of(peer) == *peer_port)) shutdown(fd, SHUT_RDWR);
    }
}

// Closes the connection a request came on, before any reply is written.
void drop_connection(const httplib::Request& req) { shut_down_sockets(req.local_port, req.remote_port); }

// "bytes A-B/T" with A and B moved one byte later.
std::string shifted_content_range(const std::string& value) {
    std::uint64_t start = 0, end = 0, total = 0;
    if (std::sscanf(value.c_str(), "bytes %lu-%lu/%lu", &start, &end, &total) != 3) return value;
    return "bytes " + std::to_string(start + 1) + "-" + std::to_string(end + 1) + "/" + std::to_string(total);
}

// Another ETag of the same form: its last character before the closing quote replaced.
std::string changed_etag(std::string etag) {
    // For "\"abc\"" the index is 3, so 'c' becomes '0' and the result is "\"ab0\"". A '0' becomes
    // '1' and any other character becomes '0', so a non-empty ETag always comes out different.
    const std::size_t at = etag.size() >= 2 ? etag.size() - 2 : 0;
    if (!etag.empty()) etag[at] = etag[at] == '0' ? '1' : '0';
    return etag;
}

}  // namespace

// With an empty code the fault has a status only, with no body and no headers. Otherwise the body
// is {"error":code,"message":message}, keeping that key order.
Fault Fault::error(int status, std::string code, std::string message) {
    Fault f;
    f.status = status;
    if (!code.empty()) {
        nlohmann::ordered_json body;
        body["error"] = code;
        body["message"] = message;
        f.body = body.dump();
        f.headers.emplace_back("Content-Type", "application/json");
    }
    return f;
}

// The body and headers are sent as given. handle takes the Content-Type out of these headers and
// defaults it to text/plain.
Fault Fault::reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    f.headers = std::move(headers);
    return f;
}

// The first header whose name matches without regard to case wins, so header("range") finds a
// logged "Range".
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

struct TestServer::Impl {
    Options options;
    std::unique_ptr<BackupStore> store;  // loaded from the root folder at every start
    // Zero until the first listen. It is kept across halt, so a restart binds the same port and
    // url() stays valid.
    int port = 0;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mu;  // guards everything below
    // A FIFO queue per route. script appends to it, and each classified request pops one fault of
    // any kind.
    std::map<Route, std::deque<Fault>> faults;
    // The reads left before a backup's ETag is renewed, keyed by backup id.
    std::map<std::string, unsigned, std::less<>> reads_until_new_etag;
    std::vector<LoggedRequest> log;
    // Held requests wait for a release that comes after they were logged: each takes a ticket before it is
    // logged, and a release lets every ticket below the next one go.
    std::condition_variable held_cv;
    std::uint64_t next_hold_ticket = 0;
    std::uint64_t released_below = 0;
    // Set during halt so that waiting holds return, then cleared, so that holds after a restart
    // wait again.
    bool stopping = false;
    std::map<Route, unsigned> held_since_start;  // requests waiting or done waiting, by route
    std::uint64_t answered_holds = 0;            // held requests whose handling has ended

    explicit Impl(Options o) : options(std::move(o)) {}

    // The next scripted fault of the route, with its hold ticket when it holds the request.
    std::optional<Fault> take_fault(Route route, std::uint64_t& ticket) {
        // The ticket is taken under the same lock as the pop, so tickets follow the order in which
        // faults are taken. Paths that classify rejects take no fault.
        std::lock_guard lock(mu);
        auto it = faults.find(route);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        Fault f = std::move(it->second.front());
        it->second.pop_front();
        if (f.kind == Fault::Kind::Hold) ticket = next_hold_ticket++;
        return f;
    }

    // The count goes up and is announced before the wait, so wait_held sees a request as held as
    // soon as it starts waiting. With tickets 0 and 1 taken, a release sets released_below to 2
    // and both go; a later hold gets ticket 2 and waits.
    void wait_for_release(Route route, std::uint64_t ticket) {
        std::unique_lock lock(mu);
        ++held_since_start[route];
        held_cv.notify_all();
        held_cv.wait(lock, [&] { return ticket < released_below || stopping; });
    }

    // Counts a held request as answered when its handling ends, whichever way.
    class AnsweredHold {
    public:
        // The destructor runs on every exit from handle, including an exception thrown by the
        // store, so release_held_and_wait is never left waiting on a request that has ended.
        AnsweredHold(Impl& impl, bool held) : impl_(impl), held_(held) {}
        ~AnsweredHold() {
            if (!held_) return;
            {
                std::lock_guard lock(impl_.mu);
                ++impl_.answered_holds;
            }
            impl_.held_cv.notify_all();
        }
        AnsweredHold(const AnsweredHold&) = delete;
        AnsweredHold& operator=(const AnsweredHold&) = delete;

    private:
        Impl& impl_;
        bool held_;
    };

    // The callback runs without mu held, so it may call requests(), as the tests do, without
    // deadlocking on the non-recursive mutex.
    void record(const httplib::Request& req, std::optional<Route> route) {
        LoggedRequest entry;
        entry.route = route;
        entry.method = req.method;
        entry.target = req.target;
        for (const auto& [k, v] : req.headers) {
            // The library adds these itself; they were not sent by the client.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            entry.headers.emplace_back(k, v);
        }
        entry.body = req.body.substr(0, logged_body_max);
        entry.body_size = req.body.size();
        // Observed before it is listed: whoever sees the request in requests() knows its callback has run.
        if (options.on_request) options.on_request(entry);
        std::lock_guard lock(mu);
        log.push_back(std::move(entry));
    }

    // Counts one read of the backup and renews its ETag once the scripted number of reads is reached.
    void count_read(const std::string& id) {
        // renew_etag is called after mu is released, so this mutex and the store's are never held
        // together. With a countdown of 2, the second read takes it from 1 to 0 and still answers
        // the old ETag, because the store read came first; the third read sees the new one.
        bool renew = false;
        {
            std::lock_guard lock(mu);
            auto it = reads_until_new_etag.find(id);
            if (it != reads_until_new_etag.end() && --it->second == 0) {
                reads_until_new_etag.erase(it);
                renew = true;
            }
        }
        if (renew) store->renew_etag(id);
    }

    // A missing Authorization header is passed as an empty string, while a missing x-upload-id is
    // passed as nullopt, so the store can tell the two apart.
    StoreReply serve(const Classified& c, const httplib::Request& req) {
        std::string auth = req.get_header_value("Authorization");
        switch (c.route) {
            case Route::Create: return store->create(req.body);
            case Route::Update: return store->update(c.id, auth, req.body);
            case Route::Part: {
                std::optional<std::string> upload_id;
                if (req.has_header("x-upload-id")) upload_id = req.get_header_value("x-upload-id");
                return store->put_part(c.id, auth, upload_id, c.part, req.body);
            }
            case Route::Complete: return store->complete(c.id, auth, req.body);
            case Route::Meta: return store->meta(c.id);
            case Route::Touch: return store->touch(c.id, auth);
            case Route::Delete: return store->remove(c.id, auth);
            case Route::Read: {
                std::optional<std::string> range;
                if (req.has_header("Range")) range = req.get_header_value("Range");
                StoreReply reply = store->read(c.id, range);
                // Only reads the store answered with 200, 206 or 416 count toward a renewal; a 404
                // does not.
                if (reply.status == 200 || reply.status == 206 || reply.status == 416) count_read(c.id);
                return reply;
            }
        }
        // Reached only by a Route value that the switch does not handle.
        throw std::logic_error("unknown route");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // The library would cut the body down to the Range header itself; this server answers ranges on its own
        // (and, when scripted, wrongly), so the parsed ranges are cleared. The request object is not const.
        const_cast<httplib::Request&>(req).ranges.clear();

        // The fault and its ticket are taken before the request is logged, so a release that
        // follows the request's appearance in the log always covers it. Unmatched paths are still
        // logged, without a route.
        auto c = classify(req.method, req.path, options.prefix);
        std::uint64_t ticket = 0;
        std::optional<Fault> fault = c ? take_fault(c->route, ticket) : std::nullopt;
        record(req, c ? std::optional(c->route) : std::nullopt);
        if (!c) {
            res.status = 404;
            res.set_content(R"({"error":"not_found","message":"no such route"})", "application/json");
            return;
        }
        // A hold occupies the route's fault slot: once released, the fault is dropped and the
        // request is served normally, so the first held meta request in the tests ends with the
        // store's 404.
        const bool held = fault && fault->kind == Fault::Kind::Hold;
        const AnsweredHold answered(*this, held);
        if (held) {
            wait_for_release(c->route, ticket);
            fault.reset();
        }

        // A Reply fault never reaches the store.
        if (fault && fault->kind == Fault::Kind::Reply) {
            res.status = fault->status;
            std::string type = "text/plain";
            for (const auto& [k, v] : fault->headers) {
                if (iequals(k, "Content-Type")) {
                    type = v;
                } else {
                    res.set_header(k, v);
                }
            }
            res.set_content(fault->body, type);  // an empty body too: its Content-Length ends the reply
            return;
        }
        // The socket is shut before anything is written, so the 500 never arrives and the client
        // sees a broken connection; the store is not called.
        if (fault && fault->kind == Fault::Kind::Drop) {
            drop_connection(req);
            res.status = 500;
            return;
        }

        StoreReply reply;
        // Outside the Read route this fault changes nothing. On a read it serves the whole object
        // with 200 and still counts the read.
        if (fault && fault->kind == Fault::Kind::IgnoreRange && c->route == Route::Read) {
            reply = store->read(c->id, std::nullopt);
            count_read(c->id);
        } else {
            reply = serve(*c, req);
        }
        // Both faults alter only 206 replies and are used up without effect on any other status.
        // ShortBody turns "234" into "23" and keeps Content-Range at "bytes 2-4/10".
        if (fault && reply.status == 206) {
            if (fault->kind == Fault::Kind::WrongContentRange && reply.content_range) {
                reply.content_range = shifted_content_range(*reply.content_range);
            } else if (fault->kind == Fault::Kind::ShortBody && !reply.body.empty()) {
                reply.body.pop_back();
            }
        }

        // Applies to any 2xx reply. A part upload carries its ETag in the JSON body under "etag",
        // so that field is changed too.
        if (fault && fault->kind == Fault::Kind::ChangedEtag && reply.status / 100 == 2) {
            if (reply.etag) reply.etag = changed_etag(*reply.etag);
            if (c->route == Route::Part) {
                auto body = nlohmann::ordered_json::parse(reply.body);
                body["etag"] = changed_etag(body["etag"].get<std::string>());
                reply.body = body.dump();
            }
        }

        res.status = reply.status;
        if (reply.etag) res.set_header("ETag", *reply.etag);
        if (reply.content_range) res.set_header("Content-Range", *reply.content_range);
        // The provider announces the full length, writes half of it (5 of 10 bytes) and returns
        // false, which ends the connection early. An empty body has nothing to cut, so the
        // connection is dropped instead.
        if (fault && fault->kind == Fault::Kind::CutBody) {
            if (reply.body.empty()) {
                drop_connection(req);
                return;
            }
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), body->size() / 2);
                                         return false;
                                     });
            return;
        }
        // Only a reply whose body and content type are both empty is sent with no content set.
        if (!reply.body.empty() || !reply.content_type.empty()) res.set_content(reply.body, reply.content_type);
    }

    void listen() {
        // A new store is built from the root on every start, so a restart reloads backups and
        // sessions from disk.
        store = std::make_unique<BackupStore>(options.root);
        if (!options.cert_file.empty() && !options.key_file.empty()) {
            server = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
        } else {
            server = std::make_unique<httplib::Server>();
        }
        if (!server->is_valid()) throw std::runtime_error("cannot set up the server (certificate or key unusable?)");
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        // Catch-all patterns: handle does its own routing, so unknown paths still get logged.
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Delete(".*", handler);
        // Leaves 1 MiB above the largest part, so the library accepts bodies of up to 69206016
        // bytes.
        server->set_payload_max_length(BackupStore::max_part_size + (1 << 20));
        server->set_keep_alive_timeout(2);
        server->set_tcp_nodelay(true);
        // Any exception from handle, such as the logic_error in serve, is answered with a 500
        // whose JSON body is {"error":"internal","message":...}.
        server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {}
            res.status = 500;
            res.set_content(nlohmann::ordered_json{{"error", "internal"}, {"message", what}}.dump(),
                            "application/json");
        });

        // Only the first start with no fixed port binds any free loopback port; every later start
        // binds the remembered one.
        if (port == 0 && options.port == 0) {
            port = server->bind_to_any_port("127.0.0.1");
            if (port < 0) throw std::runtime_error("cannot bind a loopback port");
        } else {
            if (port == 0) port = options.port;
            if (!server->bind_to_port("127.0.0.1", port)) {
                throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
            }
        }
        thread = std::thread([s = server.get()] { s->listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a loaded machine is slow
        // Polls every millisecond, so the constructor and start() only return once connections are
        // accepted.
        while (!server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The order matters. Held requests are woken first so their handler threads can end, then the
    // library stops, then kept-alive connections are shut so the thread join does not wait for
    // them to time out. The listening socket has no peer and is left alone.
    void halt() {
        if (!server) return;
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        held_cv.notify_all();
        server->stop();
        // Connections kept alive by clients would hold the server's threads until they time out.
        shut_down_sockets(port, std::nullopt);
        if (thread.joinable()) thread.join();
        // A null server tells start() to listen again and makes a second halt do nothing.
        server.reset();
        std::lock_guard lock(mu);
        stopping = false;
    }
};

// Listens at once, so a constructor that returns leaves a running server, and binding failures
// propagate as exceptions.
TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->listen(); }

TestServer::TestServer(const fs::path& root)
    : TestServer([&] {
          Options o;
          o.root = root;
          return o;
      }()) {}

TestServer::~TestServer() { impl_->halt(); }

// TLS is chosen by the same condition listen uses: both the certificate and the key file are set.
std::string TestServer::url() const {
    bool tls = !impl_->options.cert_file.empty() && !impl_->options.key_file.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + impl_->options.prefix;
}

int TestServer::port() const { return impl_->port; }

void TestServer::stop() { impl_->halt(); }

void TestServer::start() {
    // Does nothing while the server is running.
    if (!impl_->server) impl_->listen();
}

void TestServer::script(Route route, Fault fault, unsigned times) {
    std::lock_guard lock(impl_->mu);
    // Each of the times copies is appended behind faults already queued; times 0 scripts nothing.
    for (unsigned i = 0; i < times; ++i) impl_->faults[route].push_back(fault);
}

void TestServer::release_held() {
    {
        std::lock_guard lock(impl_->mu);
        // Before any hold, next_hold_ticket is 0, so released_below becomes 0 and a later ticket 0
        // still waits.
        impl_->released_below = impl_->next_hold_ticket;
    }
    impl_->held_cv.notify_all();
}

bool TestServer::wait_held(Route route, unsigned count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // The count grows for the whole life of the object and is never reset, not even by stop.
    // Returns false on timeout.
    return impl_->held_cv.wait_for(lock, timeout, [&] { return impl_->held_since_start[route] >= count; });
}

void TestServer::release_held_and_wait() {
    std::unique_lock lock(impl_->mu);
    // Only the requests held by now are released; they have taken the tickets below the next one.
    const std::uint64_t released = impl_->next_hold_ticket;
    // Both ticket and answer counts cover every hold ever taken, so once every ticket below
    // released has been answered, answered_holds reaches it. For example, after 3 holds with 1
    // already answered, this waits until the other 2 end.
    impl_->released_below = released;
    impl_->held_cv.notify_all();
    impl_->held_cv.wait(lock, [&] { return impl_->answered_holds >= released; });
}

void TestServer::clear_faults() {
    std::lock_guard lock(impl_->mu);
    // Only queued faults go; a hold already taken keeps waiting for its release.
    impl_->faults.clear();
}

void TestServer::change_etag_after_reads(std::string_view id, unsigned reads) {
    // Zero renews the ETag at once. Otherwise the countdown replaces any earlier one for the id,
    // and a count of 2 lets the third read see the new ETag.
    if (reads == 0) {
        impl_->store->renew_etag(id);
        return;
    }
    std::lock_guard lock(impl_->mu);
    impl_->reads_until_new_etag[std::string(id)] = reads;
}

std::vector<LoggedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->mu);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return impl_->log;
}

std::vector<LoggedRequest> TestServer::requests(Route route) const {
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log) {
        // Requests on unmatched paths carry no route and never match.
        if (r.route == route) out.push_back(r);
    }
    return out;
}

void TestServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

std::optional<std::string> TestServer::stored_bytes(std::string_view id) const {
    return impl_->store->stored_bytes(id);
}

std::optional<std::string> TestServer::stored_etag(std::string_view id) const { return impl_->store->stored_etag(id); }

void TestServer::store_backup(std::string_view id, std::string_view verifier_hex, std::string_view bytes) {
    impl_->store->put_backup(id, verifier_hex, bytes);
}

}  // namespace zembra::test_server
