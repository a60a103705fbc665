#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "zembra/json/json.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/manifest/pack_error.hpp"

namespace zembra {

// The compact JSON of the manifest with data_chunks and archive_len in place of its own two fields; absent
// optional entry fields are left out. Fails with PackError Json when the JSON writer fails.
std::expected<std::string, PackError> write_manifest_json(const Manifest& manifest, std::uint64_t data_chunks,
                                                          std::uint64_t archive_len);

// The same text handed to `out` in pieces of about 64 KiB as it is written, so that the whole text of a large
// manifest is never held at once. On a failure some pieces may have been handed over already.
std::expected<void, PackError> write_manifest_json(const Manifest& manifest, std::uint64_t data_chunks,
                                                   std::uint64_t archive_len,
                                                   const std::function<void(std::string_view)>& out);

// Counts the bytes write_manifest_json spends on the entries and warnings of the items as they are added, with the
// same writer code but without making any text: a lower bound of the manifest's length while a pack is still going.
class ManifestJsonTally {
public:
    // The entries and warnings added next belong to a new item.
    void begin_item();
    void add_entry(const EntryView& entry);
    void add_warning(std::string_view text);
    std::uint64_t bytes() const { return bytes_; }

private:
    JsonWriter counter_{JsonWriter::Style::Compact, JsonWriter::Output::CountOnly};
    std::uint64_t bytes_ = 0;
    bool item_has_entries_ = false;
    bool item_has_warnings_ = false;
};

// Reads a whole manifest text (only white space may follow it). Values are checked for their JSON type and range
// only; what they mean is the caller's to check.
JsonResult<Manifest> read_manifest_json(std::string_view text);

}  // namespace zembra
