// The readers of repo.json: the whole record, written back and read again to the same record, and its parts.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "zembra/repo/repo_meta.hpp"

using namespace zembra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0: (void)json_read_text(text, json_read_branch_ref); return 0;
        case 1: (void)json_read_text(text, json_read_annotated_tag); return 0;
        case 2: (void)json_read_text(text, json_read_git_config_facts); return 0;
        case 3: (void)json_read_text(text, json_read_branch_list); return 0;
        case 4: (void)json_read_text(text, json_read_tag_list); return 0;
        default: break;
    }
    auto meta = json_read_text(text, json_read_repo_meta);
    if (!meta) return 0;
    auto written = write_repo_meta(*meta);
    if (!written) return 0;  // a text that is not valid UTF-8 is refused by the writer
    auto again = json_read_text(*written, json_read_repo_meta);
    if (!again) fuzz::finding("a written repo.json does not read back: " + again.error().display());
    if (*again != *meta) fuzz::finding("a written repo.json reads back as another record");
    return 0;
}
