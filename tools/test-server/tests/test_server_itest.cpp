// The local backup server itself, driven over loopback by a plain HTTP client: what the product client cannot
// send (bad ids, wrong tokens, stale sessions) and what the other tests rely on (storage, ETags, faults).
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"

namespace zembra::test_server {
namespace {

using nlohmann::json;
using test::TempDir;

// A fixed raw secret of 32 bytes. bearer_for turns it into the Authorization header, and
// verifier() into the hash sent at create.
const std::string token(32, '\x07');

// EVP_EncodeBlock writes standard padded base64 plus a terminating zero; 32 bytes give 44
// characters, which fit in out. Dropping the '=' padding and mapping '+' and '/' to '-' and '_'
// gives unpadded base64url of 43 characters.
std::string bearer_for(const std::string& raw) {
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return "Bearer " + text;
}

// The SHA-256 of the raw token as 64 lowercase hex characters.
std::string verifier() {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char d[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    return hex;
}

// 32 letters and digits, within the 1 to 64 the server accepts.
const std::string id = "0123456789abcdef0123456789abcdef";

// The member order matters: root exists before the server opens it, and the client needs the port
// of the running server.
struct ServerTest : ::testing::Test {
    TempDir root;
    TestServer server{root.path()};
    httplib::Client http{"127.0.0.1", server.port()};
    httplib::Headers auth{{"Authorization", bearer_for(token)}};

    // The reply carries the session's uploadId and gen, which part and complete take from it.
    json create(std::size_t size, std::size_t part_size) {
        json body{{"id", id}, {"partSize", part_size}, {"size", size}, {"verifier", verifier()}};
        auto res = http.Post("/api/backups", body.dump(), "application/json");
        EXPECT_EQ(res->status, 201) << res->body;
        return json::parse(res->body);
    }

    httplib::Result part(const json& session, int n, const std::string& bytes) {
        httplib::Headers h = auth;
        h.emplace("x-upload-id", session["uploadId"].get<std::string>());
        return http.Put("/api/backups/" + id + "/parts/" + std::to_string(n), h, bytes, "application/octet-stream");
    }

    httplib::Result complete(const json& session, const std::vector<std::string>& etags) {
        json parts = json::array();
        // Parts are numbered from 1 in the order of the etags given.
        for (std::size_t i = 0; i < etags.size(); ++i) parts.push_back({{"etag", etags[i]}, {"n", i + 1}});
        json body{{"gen", session["gen"]}, {"parts", parts}, {"uploadId", session["uploadId"]}};
        return http.Post("/api/backups/" + id + "/complete", auth, body.dump(), "application/json");
    }

    // Uploads the bytes in parts of four bytes and returns the completion reply.
    json upload(const std::string& bytes, const json& session) {
        std::vector<std::string> etags;
        // "0123456789" goes up as "0123", "4567" and "89", as parts 1 to 3, matching the part size
        // of 4 used at create.
        for (std::size_t at = 0; at < bytes.size(); at += 4) {
            auto res = part(session, static_cast<int>(at / 4 + 1), bytes.substr(at, 4));
            EXPECT_EQ(res->status, 200) << res->body;
            etags.push_back(json::parse(res->body)["etag"]);
        }
        auto res = complete(session, etags);
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }

    httplib::Result read(const std::string& range) {
        return http.Get("/api/backups/" + id, httplib::Headers{{"Range", range}});
    }
};

TEST_F(ServerTest, StoresUploadsAndAnswersRangesWithStableEtags) {
    json done = upload("0123456789", create(10, 4));
    EXPECT_EQ(done["size"], 10);
    EXPECT_EQ(done["gen"], 1);
    EXPECT_EQ(server.stored_bytes(id), "0123456789");

    auto meta = http.Get("/api/backups/" + id + "/meta");
    ASSERT_EQ(meta->status, 200);
    for (const char* key : {"size", "created", "updated", "last_used", "gen"})
        EXPECT_TRUE(json::parse(meta->body).contains(key));

    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    for (const Case& c :
         {Case{"bytes=-4", 206, "6789", "bytes 6-9/10"}, Case{"bytes=-48", 206, "0123456789", "bytes 0-9/10"},
          Case{"bytes=2-4", 206, "234", "bytes 2-4/10"}, Case{"bytes=8-20", 206, "89", "bytes 8-9/10"},
          Case{"bytes=10-12", 416, "", "bytes */10"}}) {
        auto res = read(c.range);
        EXPECT_EQ(res->status, c.status) << c.range;
        EXPECT_EQ(res->body, c.body) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(res->get_header_value("ETag"), server.stored_etag(id)) << c.range;
    }
    auto whole = http.Get("/api/backups/" + id);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");

    // A new version gets a new ETag; a restart keeps it.
    std::string first_etag = *server.stored_etag(id);
    // A PUT on an existing backup opens an update session for the next generation.
    auto session =
        json::parse(http.Put("/api/backups/" + id, auth, R"({"partSize":4,"size":3})", "application/json")->body);
    EXPECT_EQ(session["gen"], 2);
    upload("abc", session);
    EXPECT_NE(server.stored_etag(id), first_etag);
    std::string second_etag = *server.stored_etag(id);
    // Reloads from disk; the bytes and the ETag of the second version must survive.
    server.stop();
    server.start();
    EXPECT_EQ(server.stored_bytes(id), "abc");
    EXPECT_EQ(read("bytes=0-2")->get_header_value("ETag"), second_etag);
}

TEST_F(ServerTest, UploadSessionsSurviveARestart) {
    json session = create(6, 4);
    // Part 1 is on disk before the restart, and the same uploadId goes on accepting parts after
    // it.
    auto first = part(session, 1, "abcd");
    server.stop();
    server.start();
    auto second = part(session, 2, "ef");
    ASSERT_EQ(second->status, 200);
    auto res = complete(session, {json::parse(first->body)["etag"], json::parse(second->body)["etag"]});
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(server.stored_bytes(id), "abcdef");
}

TEST_F(ServerTest, RefusesWhatTheApiDoesNotAllow) {
    json stale = create(4, 4);
    json session = create(4, 4);  // supersedes the first
    auto stale_part = part(stale, 1, "abcd");
    // The first session was superseded by the second create on the same id.
    EXPECT_EQ(stale_part->status, 409);
    EXPECT_EQ(json::parse(stale_part->body)["error"], "upload_state");

    // A well-formed token that does not match is refused just like a missing one.
    httplib::Headers wrong{{"Authorization", bearer_for(std::string(32, 'x'))}, {"x-upload-id", session["uploadId"]}};
    EXPECT_EQ(http.Put("/api/backups/" + id + "/parts/1", wrong, "abcd", "application/octet-stream")->status, 401);
    httplib::Headers missing{{"x-upload-id", session["uploadId"]}};
    EXPECT_EQ(http.Put("/api/backups/" + id + "/parts/1", missing, "abcd", "application/octet-stream")->status, 401);

    auto bad_etag = complete(session, {"\"nope\""});
    EXPECT_EQ(bad_etag->status, 400);  // part 1 never arrived
    upload("abcd", session);
    // The session has been completed, so any further completion is refused whatever the parts.
    auto again = complete(session, {"\"x\""});
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(json::parse(again->body)["error"], "upload_state");

    json body{{"id", id}, {"partSize", 4}, {"size", 4}, {"verifier", verifier()}};
    // Creating again is refused only now that a completed backup exists; two creates before
    // completion were both accepted.
    auto exists = http.Post("/api/backups", body.dump(), "application/json");
    EXPECT_EQ(exists->status, 409);
    EXPECT_EQ(json::parse(exists->body)["error"], "exists");

    struct Case {
        std::string method, path;
        int status;
        std::string code;
    };
    // "not-an-id" has hyphens and 65 characters is too long, so both are invalid; "abc" is valid
    // but absent; touch and delete without a token are refused even though the backup exists.
    for (const Case& c :
         {Case{"GET", "/api/backups/not-an-id/meta", 400, "invalid_id"},
          Case{"GET", "/api/backups/" + std::string(65, 'a'), 400, "invalid_id"},
          Case{"GET", "/api/backups/abc/meta", 404, "not_found"}, Case{"GET", "/api/backups/abc", 404, "not_found"},
          Case{"POST", "/api/backups/" + id + "/touch", 401, "unauthorized"},
          Case{"DELETE", "/api/backups/" + id, 401, "unauthorized"}}) {
        auto res = c.method == "GET" ? http.Get(c.path) : c.method == "POST" ? http.Post(c.path) : http.Delete(c.path);
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(json::parse(res->body)["error"], c.code) << c.method << " " << c.path;
    }

    EXPECT_EQ(http.Post("/api/backups/" + id + "/touch", auth, "", "")->status, 204);
    EXPECT_EQ(http.Delete("/api/backups/" + id, auth)->status, 204);
    EXPECT_EQ(http.Get("/api/backups/" + id + "/meta")->status, 404);
}

TEST_F(ServerTest, ScriptedFaultsComeInOrderAndOnlyOnTheirRoute) {
    server.store_backup(id, verifier(), "0123456789");
    server.script(Route::Read, Fault::error(503, "budget_exceeded", "later"), 2);
    server.script(Route::Read, Fault::ignore_range());
    server.script(Route::Read, Fault::wrong_content_range());
    server.script(Route::Read, Fault::short_body());
    // The 307 has an empty body; the client does not follow its Location, as the status it gets
    // shows.
    server.script(Route::Meta, Fault::reply(307, "", {{"Location", "http://elsewhere.invalid/"}}));

    // The Meta fault is used up by the first meta request and leaves the Read queue untouched,
    // whose faults then come in the order scripted.
    EXPECT_EQ(http.Get("/api/backups/" + id + "/meta")->status, 307);
    EXPECT_EQ(http.Get("/api/backups/" + id + "/meta")->status, 200);
    for (int i = 0; i < 2; ++i) {
        auto res = read("bytes=2-4");
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(json::parse(res->body)["error"], "budget_exceeded");
    }
    auto ignored = read("bytes=2-4");
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, "0123456789");
    auto shifted = read("bytes=2-4");
    EXPECT_EQ(shifted->body, "234");
    EXPECT_EQ(shifted->get_header_value("Content-Range"), "bytes 3-5/10");
    auto shorter = read("bytes=2-4");
    EXPECT_EQ(shorter->body, "23");
    EXPECT_EQ(shorter->get_header_value("Content-Range"), "bytes 2-4/10");
    // Once the queue is empty, reads are answered normally.
    EXPECT_EQ(read("bytes=2-4")->body, "234");

    server.script(Route::Read, Fault::drop());
    auto dropped = read("bytes=2-4");
    // A dropped connection gives a Result with no response.
    EXPECT_FALSE(dropped);
    server.script(Route::Read, Fault::cut_body());
    auto cut = read("bytes=0-9");
    // A cut body may end as a client error or as a short body, depending on when the connection
    // ends.
    EXPECT_TRUE(!cut || cut->body.size() < 10);

    auto log = server.requests(Route::Read);
    ASSERT_FALSE(log.empty());
    // Dropped and cut requests are still logged, and the header lookup ignores case.
    EXPECT_EQ(log.back().header("range"), "bytes=0-9");
    EXPECT_EQ(log.back().method, "GET");
}

TEST_F(ServerTest, EtagChangesAfterTheScriptedNumberOfReads) {
    server.store_backup(id, verifier(), "0123456789");
    std::string first = *server.stored_etag(id);
    server.change_etag_after_reads(id, 2);
    EXPECT_EQ(read("bytes=0-1")->get_header_value("ETag"), first);
    EXPECT_EQ(read("bytes=0-1")->get_header_value("ETag"), first);
    // The countdown of 2 is reached on the second read, whose reply still has the old ETag, so the
    // change shows on the third.
    EXPECT_NE(read("bytes=0-1")->get_header_value("ETag"), first);
}

// Held requests are observed, then logged, then wait for a release that comes after them; stopping the server lets
// the ones still held go.
TEST(HeldRequests, WaitForAReleaseAfterTheyWereLogged) {
    // Not a fixture: the on_request callback has to be in the options before the server starts.
    TempDir root;
    std::mutex mu;
    std::vector<std::string> observed;
    std::vector<std::size_t> listed_when_observed;
    // Set after construction; the callback only runs for requests, all of which are sent after it
    // is set.
    std::atomic<const TestServer*> running = nullptr;
    Options options;
    options.root = root.path();
    options.on_request = [&](const LoggedRequest& request) {
        std::lock_guard lock(mu);
        observed.push_back(request.target);
        // A test that waits until requests() lists a request may count on its callback having run.
        listed_when_observed.push_back(running.load()->requests(Route::Meta).size());
    };
    TestServer server(options);
    running = &server;
    const std::string meta = "/api/backups/" + id + "/meta";
    auto get_meta = [&] {
        // Each request uses its own client on its own thread, so the test thread stays free while
        // the request is held.
        return std::async(std::launch::async, [&] {
            httplib::Client http("127.0.0.1", server.port());
            // Far above the default five seconds: a held request must end by its release, however late that comes.
            http.set_read_timeout(std::chrono::minutes(5));
            auto res = http.Get(meta);
            return res ? res->status : 0;
        });
    };
    auto logged = [&](std::size_t n) {
        while (server.requests(Route::Meta).size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    server.release_held();  // a release before a hold does not let it go
    // Queued after the release above, so both holds need a later release.
    server.script(Route::Meta, Fault::hold(), 2);
    auto first = get_meta();
    logged(1);
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(observed, std::vector<std::string>{meta});
    }
    server.release_held();
    // After the release the request is served normally, and no backup exists, so the answer is
    // 404.
    EXPECT_EQ(first.get(), 404);

    auto second = get_meta();
    logged(2);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Stopping lets the still-held request go without a release.
    server.stop();
    second.wait();
    server.start();
    // Both scripted holds are used up, so this third request is served directly.
    EXPECT_EQ(httplib::Client("127.0.0.1", server.port()).Get(meta)->status, 404);
    std::lock_guard lock(mu);
    // Each callback saw only the earlier meta requests listed: 0, 1 and then 2, so every request
    // is observed before it is listed.
    EXPECT_EQ(listed_when_observed, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zembra::test_server
