#pragma once

// For integration tests only (they link the local backup server).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"
#include "zembra/client/client.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/pending/pending.hpp"

namespace zembra::test {

inline constexpr std::uint64_t part = 8388608;

// A home folder, a local backup server and a client of it, with the keys of one backup. The client's pauses
// between attempts are recorded instead of slept.
class UploadFixture {
public:
    UploadFixture() : client(make_client(server.url())), blob(pending_blob_path(id())) {
        client.set_sleeper([this](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    }

    static const DerivedKeys& keys() {
        static const DerivedKeys shared = server_test_keys();
        return shared;
    }
    static std::string verifier_hex() { return verifier_of(keys()); }
    static std::string id() { return std::string(keys().id.view()); }

    // Writes size pseudo-random bytes (varied by seed) as the pending blob of the backup; returns them.
    std::string write_blob(std::uint64_t size, unsigned seed = 1) const {
        std::mt19937_64 random(seed);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        write_file(blob, bytes);
        return bytes;
    }

    TempDir dir;
    EnvVar home{"ZEMBRA_HOME", (dir / "home").string()};
    test_server::TestServer server{dir / "server"};
    ApiClient client;
    std::vector<std::chrono::milliseconds> pauses;
    std::filesystem::path blob;

private:
    static ApiClient make_client(const std::string& url) {
        auto client = ApiClient::create(url);
        if (!client) throw std::runtime_error(client.error().display());
        return std::move(*client);
    }
};

}  // namespace zembra::test
