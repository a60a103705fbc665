// What a call of the server client tells of its transfer while it runs: the bytes it has moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"
#include "zembra/client/client.hpp"

namespace zembra {
namespace {

using test_server::Fault;
using test_server::Route;

// The values the bytes-moved hook was called with, in order.
class MovedLog {
public:
    ApiClient::BytesMoved hook() {
        return [this](std::uint64_t moved) {
            std::lock_guard lock(mutex_);
            values_.push_back(moved);
            changed_.notify_all();
        };
    }
    std::vector<std::uint64_t> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    // Waits (bounded) until the hook has been called `count` times in all.
    bool wait_calls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return values_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> values_;
};

struct ClientTransferTest : ::testing::Test {
    test::TempDir root;
    test_server::TestServer server{root.path()};
    DerivedKeys keys = test::server_test_keys();
    std::string id{keys.id.view()};
    std::string body = std::string(1 << 20, 'b');
    MovedLog log;

    ApiClient watched_client() {
        auto client = ApiClient::create(server.url());
        EXPECT_TRUE(client);
        client->set_bytes_moved(log.hook());
        return std::move(*client);
    }
};

// A request's bytes are counted as they go, the body sent or received included.
TEST_F(ClientTransferTest, TheHookCountsTheBytesOfTheRequestInFlight) {
    server.store_backup(id, test::verifier_of(keys), body);
    const ApiClient client = watched_client();
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"read",
         [&] {
             auto reply = get_with_range(client, id, "bytes=0-1048575", RangeBodyLimit{1 << 20, 1 << 20});
             return reply && reply->body == body;
         }},
        {"part",
         [&] {
             auto session = open_update_session(client, keys, body.size());
             const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
             return session && upload_part(client, keys, session->upload_id, 1, bytes).has_value();
         }},
    };
    for (const Case& c : cases) {
        const std::size_t before = log.values().size();
        ASSERT_TRUE(c.call()) << c.what;
        const auto values = log.values();
        ASSERT_GT(values.size(), before) << c.what;
        EXPECT_GE(*std::max_element(values.begin() + static_cast<std::ptrdiff_t>(before), values.end()), body.size())
            << c.what;
    }
}

// While the server holds a request the hook goes on being called, with nothing moved, until the reply comes.
TEST_F(ClientTransferTest, TheHookIsCalledWithNothingMovedWhileTheServerHoldsARequest) {
    server.store_backup(id, test::verifier_of(keys), body);
    const ApiClient client = watched_client();
    server.script(Route::Read, Fault::hold());
    auto read = std::async(std::launch::async, [&] {
        return get_with_range(client, id, "bytes=0-1048575", RangeBodyLimit{1 << 20, 1 << 20});
    });
    ASSERT_TRUE(server.wait_held(Route::Read));
    const std::size_t held_at = log.values().size();
    const bool heard = log.wait_calls(held_at + 2);
    const auto held = log.values();
    server.release_held_and_wait();
    ASSERT_TRUE(heard);
    for (std::size_t i = held_at; i < held.size(); ++i) EXPECT_EQ(held[i], 0u) << i;

    const auto reply = read.get();
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(log.values().back(), body.size());
}

}  // namespace
}  // namespace zembra
