// The readers of "git for-each-ref" output used by the repository capture: branches and tags with their object
// ids, and the annotated-tag listing. The first byte chooses the reader.
#include <cstddef>
#include <cstdint>

#include "repo/capture_facts.hpp"
#include "support/fuzz_support.hpp"
#include "zembra/repo/capture_git.hpp"

using namespace zembra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: (void)parse_refs_under(text, "refs/heads"); break;
        case 1: (void)parse_refs_under(text, "refs/tags"); break;
        default:
            if (capture::parse_annotated_tag_lines(text).size() > 1000) fuzz::finding("more than 1000 tags read");
            break;
    }
    return 0;
}
