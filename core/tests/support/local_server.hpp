#pragma once

// For integration tests only: they link the local backup server.

#include <chrono>
#include <string>

#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"
#include "zembra/client/client.hpp"

namespace zembra::test {

// The local backup server on loopback with its data in a fresh folder, a client of it that does not sleep between
// attempts, and server test keys with their backup id.
struct LocalServer {
    TempDir server_root;
    test_server::TestServer server{server_root.path()};
    ApiClient client = [this] {
        auto c = ApiClient::create(server.url());
        c->set_sleeper([](std::chrono::milliseconds) {});
        return std::move(*c);
    }();
    DerivedKeys keys = server_test_keys();
    std::string id{keys.id.view()};

    // Stores bytes as the completed backup of the keys.
    void store(const std::string& bytes) { server.store_backup(id, verifier_of(keys), bytes); }
};

}  // namespace zembra::test
