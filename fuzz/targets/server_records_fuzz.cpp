// The readers of the backup server's reply bodies; the first byte chooses the record.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "zembra/client/server_records.hpp"

using namespace zembra;

// The first byte modulo 6 picks the record reader, and the remaining bytes are the JSON body. A
// first byte of 7, for example, selects json_read_part_ref. Results are discarded, so only a crash
// or sanitizer report counts as a finding here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0: (void)json_read_text(text, json_read_upload_session); break;
        case 1: (void)json_read_text(text, json_read_part_ref); break;
        case 2: (void)json_read_text(text, json_read_etag_body); break;
        case 3: (void)json_read_text(text, json_read_complete_info); break;
        case 4: (void)json_read_text(text, json_read_meta); break;
        default: (void)json_read_text(text, json_read_api_error_body); break;
    }
    return 0;
}
