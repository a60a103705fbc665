#pragma once

// What the fuzz targets share: the fuzzer's input as a stored archive, the fixed keys, a scratch folder for
// staging, and sealing and opening archives for the structure-aware mutator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/archive/archive_keys.hpp"
#include "zembra/archive/blob_source.hpp"
#include "zembra/archive/staging_sink.hpp"
#include "zembra/io/byte_writer.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/restore/manifest_validation.hpp"

namespace zembra::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the process so that libFuzzer records the input: a broken promise of the code under test.
[[noreturn]] void finding(std::string_view what);

// A stored archive held by the fuzzer: reads past its end fail as a server's would.
class InputBlob final : public BlobSource {
public:
    explicit InputBlob(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::expected<std::uint64_t, BlobError> total_len() override { return bytes_.size(); }
    std::expected<std::size_t, BlobError> read_range(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A ByteWriter into memory.
class MemoryWriter final : public ByteWriter {
public:
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, IoError> flush() override { return {}; }
    Bytes bytes_;
};

// The keys of every fuzzed archive and of the seed archives.
const ArchiveKeys& fixed_keys();

// Seals archive plaintext and manifest JSON into a container under the fixed keys, as the backup writes it. The
// manifest JSON is used as it is (its data_chunks and archive_len are not rewritten).
Bytes seal_archive(std::span<const std::uint8_t> data, std::string_view manifest_json);

// The plaintext of a container sealed under the fixed keys: its data stream (at most max_data bytes) and its
// manifest JSON; none when it does not open.
struct OpenedInput {
    Bytes data;
    std::string manifest_json;
};
std::optional<OpenedInput> open_archive(std::span<const std::uint8_t> bytes, std::size_t max_data);

// A private folder of this process, removed when it exits.
std::filesystem::path scratch_root();

// Stages a validated manifest into a fresh folder below this process's scratch folder, the way a restore does: the
// sink is created, fed (feed says whether the stream was read whole), finished, and the folder removed. A finding
// when anything lands outside the staging folder or a link is made inside it.
void stage_and_check(const Manifest& manifest, const StageValidation& validation,
                     const std::function<bool(StagingSink&)>& feed);

}  // namespace zembra::fuzz
