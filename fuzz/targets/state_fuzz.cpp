// state.json as the program loads it from its home folder; a state that loads is saved and must load again to the
// same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/fuzz_support.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/state/state.hpp"

using namespace zembra;

namespace {

bool same(const State& a, const State& b) {
    if (a.folders != b.folders || a.last_backup != b.last_backup || a.last_restore != b.last_restore ||
        a.excluded != b.excluded || a.resume.size() != b.resume.size())
        return false;
    for (std::size_t i = 0; i < a.resume.size(); ++i) {
        const ResumeRecord& x = a.resume[i];
        const ResumeRecord& y = b.resume[i];
        if (x.backup_id != y.backup_id || x.kind != y.kind || x.session.upload_id != y.session.upload_id ||
            x.session.gen != y.session.gen || x.session.part_size != y.session.part_size ||
            x.session.max_parts != y.session.max_parts || x.size != y.size || x.blob_path != y.blob_path ||
            x.blob_mtime != y.blob_mtime || x.part_sha256 != y.part_sha256 || x.started != y.started ||
            x.parts.size() != y.parts.size())
            return false;
        for (std::size_t j = 0; j < x.parts.size(); ++j)
            if (x.parts[j].n != y.parts[j].n || x.parts[j].etag != y.parts[j].etag) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The home folder is a scratch folder of this process, never the user's.
    ::setenv("ZEMBRA_HOME", fuzz::scratch_root().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!platform::overwrite_file(state_file_path(), fuzz::as_text(data, size)))
        fuzz::finding("cannot write state.json");
    auto state = load_state();
    if (!state) return 0;
    // Paths that are not valid UTF-8 cannot be written; such a state is refused by the writer.
    if (!save_state(*state)) return 0;
    auto again = load_state();
    if (!again) fuzz::finding("a saved state.json does not load: " + again.error().display());
    if (!same(*state, *again)) fuzz::finding("a saved state.json loads as another state");
    return 0;
}
