// The manifest record as it comes out of a decrypted archive: read strictly, written back and read again to the
// same record, checked for staging, and (when accepted) staged into a real folder with a data stream of zeros.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/restore/manifest_validation.hpp"

using namespace zembra;

namespace {

// Larger streams are not fed: the files would only fill the disk with zeros.
constexpr std::uint64_t max_fed_bytes = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = read_manifest_json(fuzz::as_text(data, size));
    if (!manifest) return 0;

    if (auto text = write_manifest_json(*manifest, manifest->data_chunks, manifest->archive_len)) {
        auto again = read_manifest_json(*text);
        if (!again) fuzz::finding("a written manifest does not read back: " + again.error().display());
        if (*again != *manifest) fuzz::finding("a written manifest reads back as another record");
    }

    // The container's count is the manifest's own here, so that the later checks are reached.
    const auto chunks = static_cast<std::uint32_t>(manifest->data_chunks);
    auto validation = validate_manifest_for_staging(*manifest, chunks);
    if (!validation) return 0;
    fuzz::stage_and_check(*manifest, *validation, [&](StagingSink& sink) {
        if (manifest->archive_len > max_fed_bytes) return false;
        const fuzz::Bytes zeros(static_cast<std::size_t>(manifest->archive_len), 0);
        return staging_sink_write_all(sink, zeros).has_value();
    });
    return 0;
}
