// The reader of "git status --porcelain=v1 -z" output used by the repository capture. Every path it lists must
// be one the capture may store.
#include <cstddef>
#include <cstdint>

#include "repo/capture_worktree.hpp"
#include "support/fuzz_support.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/text/text.hpp"

using namespace zembra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lists = capture::parse_status(fuzz::as_text(data, size));
    for (const auto* list : {&lists.staged, &lists.deleted, &lists.intent_to_add, &lists.changed, &lists.untracked})
        for (const auto& path : *list)
            if (!is_valid_utf8(path) || !is_capture_path(path)) fuzz::finding("status listed a path it must refuse");
    return 0;
}
