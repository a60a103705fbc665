// The server client against the local backup server over loopback.
#include "zembra/client/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"

namespace zembra {
namespace {

using test_server::Fault;
using test_server::Route;
using test_server::TestServer;

// The span borrows the string's bytes, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The server's etags are quoted, as ETags are.
std::string json_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A backslash goes before each quote or backslash, which reproduces how the quoted etags
        // appear inside the expected JSON bodies.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Members are initialised in declaration order, so the temporary root exists before the server and
// the server has a URL before the client is made.
struct ClientTest : ::testing::Test {
    test::TempDir root;
    TestServer server{root.path()};
    ApiClient client = make_client(server.url());
    // Every retry pause the client asks for is appended here; tests compare it with the backoff
    // they expect, and an empty list means nothing was retried.
    std::vector<std::chrono::milliseconds> pauses;
    DerivedKeys keys = test::server_test_keys();
    std::string id{keys.id.view()};

    ApiClient make_client(const std::string& base) {
        // The sleeper records each pause instead of waiting, so retries do not slow the tests.
        auto c = ApiClient::create(base);
        EXPECT_TRUE(c);
        c->set_sleeper([this](std::chrono::milliseconds d) { pauses.push_back(d); });
        return std::move(*c);
    }

    // Header names are folded to lower case, since HTTP header names are case-insensitive, so the
    // set can be compared with lower-case names.
    std::set<std::string> header_names(const test_server::LoggedRequest& r) {
        std::set<std::string> names;
        for (const auto& [k, v] : r.headers) {
            std::string lower = k;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            names.insert(lower);
        }
        return names;
    }
};

TEST_F(ClientTest, UploadsAndManagesABackupWithExactRequests) {
    // One byte more than a part, so the upload needs two parts: a full one of 8388608 bytes and a
    // second holding only the final y.
    std::string blob(part_size_bytes + 1, 'x');
    blob.back() = 'y';
    auto session = create_backup_session(client, keys, blob.size());
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->gen, 1u);

    auto create = server.requests(Route::Create).at(0);
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.target, "/api/backups");
    // The body is compact JSON with keys in alphabetical order and sizes in bytes: partSize
    // 8388608 and size 8388609.
    EXPECT_EQ(create.body, R"({"id":")" + id + R"(","partSize":8388608,"size":8388609,"verifier":")" +
                               test::verifier_of(keys) + R"("})");
    EXPECT_EQ(create.header("Content-Type"), "application/json");
    EXPECT_EQ(create.header("User-Agent"), "zembra/0.1.0");
    // Creating sends no token, and no Expect header is added even though there is a body.
    EXPECT_FALSE(create.header("Authorization"));
    EXPECT_FALSE(create.header("Expect"));

    std::vector<PartRef> parts;
    for (std::uint32_t n = 1; n <= 2; ++n) {
        // Part n starts at (n - 1) times the part size, so part 2 starts at 8388608 and takes the
        // single byte left.
        auto bytes = bytes_of(blob).subspan((n - 1) * part_size_bytes);
        auto part = upload_part(client, keys, session->upload_id, n,
                                bytes.first(std::min<std::size_t>(bytes.size(), part_size_bytes)));
        ASSERT_TRUE(part) << part.error().display();
        EXPECT_EQ(part->n, n);
        parts.push_back(*part);
    }
    // at(1) is the second logged part request, the one-byte part 2.
    auto part_request = server.requests(Route::Part).at(1);
    EXPECT_EQ(part_request.method, "PUT");
    EXPECT_EQ(part_request.target, "/api/backups/" + id + "/parts/2");
    EXPECT_EQ(part_request.body, "y");
    EXPECT_EQ(part_request.header("Authorization"), "Bearer " + bearer_token_text(keys));
    EXPECT_EQ(part_request.header("x-upload-id"), session->upload_id);
    EXPECT_EQ(part_request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(part_request.header("Content-Length"), "1");
    // Besides those four, only what every request carries.
    EXPECT_EQ(header_names(part_request), (std::set<std::string>{"accept", "authorization", "content-length",
                                                                 "content-type", "host", "user-agent", "x-upload-id"}));
    // Part 1 went out whole: the server logged 8388608 body bytes.
    EXPECT_EQ(server.requests(Route::Part).at(0).body_size, part_size_bytes);

    // The server's etags come back in the caller's order.
    std::swap(parts[0], parts[1]);
    // The swapped parts are sent in the order given, not sorted, and the server answers 400.
    auto wrong_order = complete_upload(client, keys, *session, parts);
    ASSERT_FALSE(wrong_order);
    EXPECT_EQ(wrong_order.error().status, 400);
    EXPECT_EQ(server.requests(Route::Complete).at(0).body,
              R"({"gen":1,"parts":[{"etag":")" + json_escaped(parts[0].etag) + R"(","n":2},{"etag":")" +
                  json_escaped(parts[1].etag) + R"(","n":1}],"uploadId":")" + session->upload_id + R"("})");
    // With the order restored the same session completes, so the refused attempt left it usable.
    std::swap(parts[0], parts[1]);
    auto done = complete_upload(client, keys, *session, parts);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->size, blob.size());
    EXPECT_EQ(server.stored_bytes(id), blob);

    // A second create for the same id fails with the exists code.
    auto exists = create_backup_session(client, keys, 10);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().code, "exists");

    // An update session on the existing backup moves to generation 2, and its body carries neither
    // id nor verifier.
    auto update = open_update_session(client, keys, 10);
    ASSERT_TRUE(update) << update.error().display();
    EXPECT_EQ(update->gen, 2u);
    EXPECT_EQ(server.requests(Route::Update).at(0).body, R"({"partSize":8388608,"size":10})");

    ASSERT_TRUE(get_meta(client, id));
    ASSERT_TRUE(touch_backup(client, keys));
    // touch sends an empty body with Content-Length 0 and no Content-Type.
    auto touch = server.requests(Route::Touch).at(0);
    EXPECT_EQ(touch.header("Content-Length"), "0");
    EXPECT_FALSE(touch.header("Content-Type"));
    EXPECT_FALSE(touch.header("Expect"));

    ASSERT_TRUE(delete_stored_backup(client, keys));
    // After deletion the meta lookup gets the server's 404, and the display holds status, code and
    // message.
    auto gone = get_meta(client, id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "api error 404: not_found: no such backup");
    // None of the calls in this test was retried.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ClientTest, RetriesServerFailuresWithGrowingPauses) {
    using ms = std::chrono::milliseconds;
    server.store_backup(id, test::verifier_of(keys), "stored");
    struct Case {
        std::string name;
        std::vector<Fault> faults;
        bool succeeds;
        std::vector<ms> pauses;
    };
    const Fault unavailable = Fault::error(503, "unavailable", "try later");
    for (const Case& c : {
             // The backoff doubles from 500 ms; three failures use up the attempts with only two
             // pauses between them. A budget_exceeded code stops retries even on 503 or 429, and
             // other 4xx replies are never retried.
             Case{"503 then success", {unavailable}, true, {ms(500)}},
             Case{"three 503", {unavailable, unavailable, unavailable}, false, {ms(500), ms(1000)}},
             Case{"429", {Fault::error(429, "slow_down", "")}, true, {ms(500)}},
             Case{"503 budget", {Fault::error(503, "budget_exceeded", "")}, false, {}},
             Case{"429 budget", {Fault::error(429, "budget_exceeded", "")}, false, {}},
             Case{"404", {Fault::error(404, "not_found", "")}, false, {}},
             Case{"400", {Fault::error(400, "bad_request", "")}, false, {}},
             Case{"409", {Fault::error(409, "upload_state", "")}, false, {}},
             Case{"dropped connection", {Fault::drop()}, true, {ms(500)}},
             // The server has acted on the call, so a 2xx body broken off is not asked for again.
             Case{"body cut short", {Fault::cut_body()}, false, {}},
             Case{"dropped three times", {Fault::drop(), Fault::drop(), Fault::drop()}, false, {ms(500), ms(1000)}},
         }) {
        pauses.clear();
        server.clear_requests();
        // Scripted faults answer the next meta requests in turn, and once they are used up the
        // server answers normally.
        for (const Fault& f : c.faults) server.script(Route::Meta, f);
        // A fresh client for each case: libcurl itself resends once when a connection it reused dies before any
        // reply, which would hide a dropped first attempt.
        ApiClient fresh = make_client(server.url());
        auto meta = get_meta(fresh, id);
        EXPECT_EQ(meta.has_value(), c.succeeds) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
        // Attempts equal pauses plus one, so every retry was preceded by a pause.
        EXPECT_EQ(server.requests(Route::Meta).size(), c.pauses.size() + 1) << c.name;
        // Only reply faults have a status to compare; drops and cut bodies do not.
        if (!c.succeeds && c.faults.front().kind == Fault::Kind::Reply) {
            EXPECT_EQ(meta.error().status, c.faults.back().status) << c.name;
        }
    }
}

// A type of its own, so the check sees this exception rather than any error the client might
// raise.
struct Interrupted {};  // what the interrupt throws, as a cancelled job's does

// However long the server holds a request, an interrupt that throws ends the call with its own exception (the
// transfer aborted, nothing turned into a network error), whichever kind of call it is: at the first look after the
// stop, so within about a second however slow the machine (libcurl looks about once a second). Counted, not timed.
TEST_F(ClientTest, AnInterruptEndsAHeldRequestWithItsOwnException) {
    server.store_backup(id, test::verifier_of(keys), "0123456789");
    // The update session supplies a real upload id for the part case.
    auto session = open_update_session(client, keys, 5);
    ASSERT_TRUE(session) << session.error().display();
    struct Case {
        Route route;
        std::function<void(const ApiClient&)> call;
    };
    // One call of each kind: a ranged read, a part upload and a meta read.
    const Case cases[] = {
        {Route::Read,
         [&](const ApiClient& c) {
             (void)get_with_range(c, id, "bytes=0-9", RangeBodyLimit{10, 10});
         }},
        {Route::Part,
         [&](const ApiClient& c) { (void)upload_part(c, keys, session->upload_id, 1, bytes_of("hello")); }},
        {Route::Meta, [&](const ApiClient& c) { (void)get_meta(c, id); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stop{false};
        std::atomic<int> looks_after_stop{0};
        ApiClient interruptible = make_client(server.url());
        // Before stop the hook does nothing; after it, the first call counts and throws.
        interruptible.set_interrupt([&] {
            if (stop.load()) {
                ++looks_after_stop;
                throw Interrupted{};
            }
        });
        // The server holds the next request on this route without answering until it is released.
        server.script(c.route, Fault::hold());
        auto call = std::async(std::launch::async, [&] { c.call(interruptible); });
        // stop is set only once the server holds the request, so the throw happens during the
        // transfer.
        ASSERT_TRUE(server.wait_held(c.route));
        stop = true;
        // The bound only keeps a failing case from waiting out the request's own ten-minute limit.
        const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Releasing frees the held request before the next case scripts a new hold.
        server.release_held_and_wait();
        EXPECT_TRUE(ended) << static_cast<int>(c.route);
        EXPECT_THROW(call.get(), Interrupted) << static_cast<int>(c.route);
        // Exactly one look after stop: the first throw ends the call, and the hook is not called
        // again.
        EXPECT_EQ(looks_after_stop.load(), 1) << static_cast<int>(c.route);
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ClientTest, RetriedPartIsSentAgainInFull) {
    auto session = create_backup_session(client, keys, 5);
    ASSERT_TRUE(session);
    // A 502 is retried, and the retry must send the whole body again.
    server.script(Route::Part, Fault::error(502, "upstream_error", ""));
    auto part = upload_part(client, keys, session->upload_id, 1, bytes_of("hello"));
    ASSERT_TRUE(part) << part.error().display();
    auto sent = server.requests(Route::Part);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, "hello");
    EXPECT_EQ(sent[1].body, "hello");
}

TEST_F(ClientTest, ErrorRepliesBecomeApiErrors) {
    struct Case {
        std::string body;
        std::string code;
        std::string message;
    };
    const std::string long_text(500, 'e');
    // 4 << 20 is 4194304 bytes, far beyond what is read of an error body.
    const std::string huge_text(4 << 20, 'h');
    for (const Case& c : {
             // A JSON body gives code and message, with null fields becoming unknown and empty; a
             // JSON message is kept in full, while a body that is not pure JSON becomes the
             // message cut to 200 bytes, and an invalid byte becomes the replacement character.
             Case{R"({"error":"not_found","message":"no such backup"})", "not_found", "no such backup"},
             Case{R"({"error":null,"message":null})", "unknown", ""},
             Case{R"({"message":")" + long_text + R"("})", "unknown", long_text},  // the message in full
             Case{long_text, "unknown", long_text.substr(0, 200)}, Case{"", "unknown", ""},
             Case{R"({"error":"x"} trailing)", "unknown", R"({"error":"x"} trailing)"},
             Case{"\xC3\xA9t\xE9", "unknown", "\xC3\xA9t\xEF\xBF\xBD"},
             Case{huge_text, "unknown", huge_text.substr(0, 200)},  // read only up to a cap
         }) {
        server.script(Route::Meta, Fault::reply(404, c.body));
        auto meta = get_meta(client, id);
        ASSERT_FALSE(meta);
        EXPECT_EQ(meta.error().kind, ClientError::Kind::Api);
        EXPECT_EQ(meta.error().status, 404);
        EXPECT_EQ(meta.error().code, c.code) << c.body.substr(0, 40);
        EXPECT_EQ(meta.error().message, c.message) << c.body.substr(0, 40);
    }
}

TEST_F(ClientTest, RefusesMalformedRepliesWithoutRetrying) {
    struct Case {
        Route route;
        std::string body;
        std::string display;
    };
    const std::string session_body = R"({"uploadId":"up1","gen":1,"partSize":8388608,"maxParts":10})";
    for (const Case& c : {
             // Malformed 200 replies: a missing field, a body over 1 MiB, a part size other than 8
             // MiB, and an upload id that is empty or holds control characters.
             Case{Route::Meta, R"({"size":1,"created":"c","updated":"u","last_used":"l"})",
                  "http error: error decoding response body: missing field `gen` at line 1 column 54"},
             Case{Route::Meta, std::string(2 << 20, ' '),
                  "http error: error decoding response body: the reply is larger than 1 MiB"},
             Case{Route::Create, R"({"uploadId":"up1","gen":1,"partSize":4194304,"maxParts":10})",
                  "protocol error: server part size is not 8 MiB"},
             Case{Route::Create, R"({"uploadId":"up\r\nx: y","gen":1,"partSize":8388608,"maxParts":10})",
                  "protocol error: server upload id is not visible ASCII text"},
             Case{Route::Create, R"({"uploadId":"","gen":1,"partSize":8388608,"maxParts":10})",
                  "protocol error: server upload id is not visible ASCII text"},
         }) {
        server.clear_requests();
        server.script(c.route, Fault::reply(200, c.body));
        std::string display = c.route == Route::Meta ? get_meta(client, id).error().display()
                                                     : create_backup_session(client, keys, 1).error().display();
        EXPECT_EQ(display, c.display);
        // One logged request shows that a malformed reply is not asked for again.
        EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ClientTest, ChecksIdsAndPartsBeforeSending) {
    // Ids over 64 characters, empty ones, and ones with a hyphen or non-ASCII bytes are refused
    // before any request is made.
    for (const std::string& bad :
         {std::string(65, 'a'), std::string(), std::string("abc-def"), std::string("caf\xC3\xA9")}) {
        auto meta = get_meta(client, bad);
        ASSERT_FALSE(meta);
        EXPECT_EQ(meta.error().display(), "protocol error: invalid backup id");
    }
    // Part 0 and upload ids with a newline, a space, DEL or nothing at all are refused locally.
    auto part = upload_part(client, keys, "up1", 0, bytes_of("x"));
    EXPECT_EQ(part.error().display(), "protocol error: part numbers start at 1");
    for (const std::string& upload_id :
         {std::string("up\n1"), std::string("up 1"), std::string("up\x7f"), std::string()}) {
        auto refused = upload_part(client, keys, upload_id, 1, bytes_of("x"));
        EXPECT_EQ(refused.error().display(), "protocol error: invalid upload id");
    }
    // None of the refused calls reached the server.
    EXPECT_TRUE(server.requests().empty());

    auto longest = get_meta(client, std::string(64, 'Z'));
    // 64 characters is still valid, so the request is sent and the server's 404 comes back.
    EXPECT_EQ(longest.error().status, 404);
}

TEST_F(ClientTest, KeepsThePathOfTheBase) {
    test::TempDir other_root;
    test_server::Options options;
    options.root = other_root.path();
    options.prefix = "/prefix";
    TestServer prefixed(options);
    // Spaces around ZEMBRA_URL and its trailing slashes are dropped, but the /prefix path is kept
    // and the API path is appended to it.
    test::EnvVar url("ZEMBRA_URL", "  " + prefixed.url() + "///  ");
    auto from_env = client_from_env();
    ASSERT_TRUE(from_env);
    prefixed.store_backup(id, test::verifier_of(keys), "abc");
    ASSERT_TRUE(get_meta(*from_env, id));
    EXPECT_EQ(prefixed.requests().at(0).target, "/prefix/api/backups/" + id + "/meta");
}

TEST_F(ClientTest, RedirectsKeepTheTokenAtItsOrigin) {
    server.store_backup(id, test::verifier_of(keys), "abc");
    test::TempDir other_root;
    TestServer other(other_root.path());
    other.store_backup(id, test::verifier_of(keys), "abc");
    const std::string path = "/api/backups/" + id + "/touch";

    // Same origin: followed with the token.
    server.script(Route::Touch, Fault::reply(307, "", {{"Location", path}}));
    ASSERT_TRUE(touch_backup(client, keys));
    EXPECT_TRUE(server.requests(Route::Touch).back().header("Authorization"));

    // Another port: followed without the token, so that server refuses.
    server.script(Route::Touch, Fault::reply(308, "", {{"Location", other.url() + path}}));
    auto elsewhere = touch_backup(client, keys);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().status, 401);
    // The other server got the request without a token, which is why it answered 401.
    EXPECT_FALSE(other.requests(Route::Touch).back().header("Authorization"));

    // Not even when it then redirects back home.
    other.script(Route::Touch, Fault::reply(307, "", {{"Location", server.url() + path}}));
    server.script(Route::Touch, Fault::reply(307, "", {{"Location", other.url() + path}}));
    EXPECT_EQ(touch_backup(client, keys).error().status, 401);
    EXPECT_FALSE(server.requests(Route::Touch).back().header("Authorization"));

    // Only http and https, at most ten in a row, and never retried.
    server.clear_requests();
    // A non-http scheme fails as a redirect error, is not followed, and is not retried.
    server.script(Route::Meta, Fault::reply(302, "", {{"Location", "file:///etc/passwd"}}));
    auto scheme = get_meta(client, id);
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error().http_kind, ClientError::HttpKind::Redirect);
    EXPECT_EQ(server.requests().size(), 1u);
    const std::string meta_path = "/api/backups/" + id + "/meta";
    // The last argument repeats the fault that many times: ten redirects in a row are followed,
    // eleven are too many.
    server.script(Route::Meta, Fault::reply(302, "", {{"Location", meta_path}}), 10);
    EXPECT_TRUE(get_meta(client, id));
    server.script(Route::Meta, Fault::reply(302, "", {{"Location", meta_path}}), 11);
    auto too_many = get_meta(client, id);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().display(), "http error: too many redirects");
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ClientTest, RangedReadAsksAgainForABodyCutShort) {
    server.store_backup(id, test::verifier_of(keys), "0123456789");
    // Unlike the meta call above, a ranged read cut short is asked for again after one 500 ms
    // pause, and the second read returns all ten bytes.
    server.script(Route::Read, Fault::cut_body());
    auto reply = get_with_range(client, id, "bytes=0-9", RangeBodyLimit{10, 10});
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->body, "0123456789");
    EXPECT_EQ(server.requests(Route::Read).size(), 2u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
}

TEST_F(ClientTest, RangedReadPassesA416Through) {
    server.store_backup(id, test::verifier_of(keys), "0123456789");
    // Bytes 20-29 lie past the 10 stored, so the server answers 416; this comes back as a reply,
    // not an error, with the etag and the total size in Content-Range.
    auto reply = get_with_range(client, id, "bytes=20-29", RangeBodyLimit{10, 10});
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->status, 416);
    EXPECT_TRUE(reply->body.empty());
    EXPECT_EQ(reply->etag, server.stored_etag(id));
    EXPECT_EQ(reply->content_range, "bytes */10");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ClientTest, RefusesAnUntrustedCertificate) {
    test::TempDir tls;
    const auto cert = tls / "cert.pem";
    const auto key = tls / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    test_server::Options options;
    options.root = tls / "data";
    options.cert_file = cert;
    options.key_file = key;
    TestServer secure(options);
    ASSERT_TRUE(secure.url().starts_with("https://"));

    ApiClient https = make_client(secure.url());
    // The handshake fails before the server logs any request, and the error is an http one naming
    // the certificate problem.
    auto meta = get_meta(https, id);
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error().kind, ClientError::Kind::Http);
    EXPECT_EQ(meta.error().display(), "http error: SSL certificate problem: self-signed certificate");
    EXPECT_TRUE(secure.requests().empty());
}

}  // namespace
}  // namespace zembra
