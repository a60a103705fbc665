#pragma once

// For integration tests only: they link the local backup server.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support/memory_io.hpp"
#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/client/client.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/pack_writer.hpp"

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

    // The data key then the manifest key, as the archive container takes them.
    std::array<std::uint8_t, 64> key_block() const {
        std::array<std::uint8_t, 64> block{};
        std::memcpy(block.data(), keys.data_key.data(), 32);
        std::memcpy(block.data() + 32, keys.manifest_key.data(), 32);
        return block;
    }

    // Uploads bytes as the backup of the keys, in parts, through the real client.
    void upload(const Bytes& bytes) {
        auto session = create_backup_session(client, keys, bytes.size());
        ASSERT_TRUE(session) << session.error().display();
        std::vector<PartRef> parts;
        for (std::size_t off = 0, n = 1; off < bytes.size(); off += session->part_size, ++n) {
            const std::size_t len = std::min<std::size_t>(session->part_size, bytes.size() - off);
            auto part = upload_part(client, keys, session->upload_id, static_cast<std::uint32_t>(n),
                                    std::span(bytes).subspan(off, len));
            ASSERT_TRUE(part) << part.error().display();
            parts.push_back(*part);
        }
        ASSERT_TRUE(complete_upload(client, keys, *session, parts));
    }

    // Packs the items with the real pack writer into an archive and uploads it.
    void pack_and_upload(std::vector<PackItem> items, const ScanOptions& options) {
        VectorWriter out;
        auto writer = ArchiveWriter::create(out, ArchiveKeys(keys));
        ASSERT_TRUE(writer);
        auto manifest = write_pack(std::move(items), options, *writer);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
            return write_manifest_json(*manifest, chunks, len).value();
        }));
        upload(out.bytes_);
    }
};

}  // namespace zembra::test
