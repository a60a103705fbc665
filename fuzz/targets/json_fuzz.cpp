// The strict JSON reader: generic values (read, written compact, read again to the same text) and the skipping
// reader over the same bytes.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "zembra/json/json.hpp"

using namespace zembra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    (void)json_read_text(text, [](JsonReader& r) -> JsonResult<bool> {
        if (auto skipped = json_skip_value(r); !skipped) return std::unexpected(std::move(skipped.error()));
        return true;
    });

    auto value = json_read_text(text, json_parse_value);
    if (!value) return 0;
    auto written = json_write_value(*value);
    if (!written) return 0;  // a string that is not valid UTF-8 is refused by the writer
    auto again = json_read_text(*written, json_parse_value);
    if (!again) fuzz::finding("written JSON does not read back: " + again.error().display());
    auto rewritten = json_write_value(*again);
    if (!rewritten || *rewritten != *written) fuzz::finding("written JSON reads back as another value");
    return 0;
}
