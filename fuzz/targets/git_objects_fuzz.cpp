// The other readers of git output in the repository capture: "cat-file tag" objects (kept as base64),
// "ls-files --stage -z" (the gitlink paths), "ls-files -z" lists, "count-objects -v", "bundle verify" with
// "bundle list-heads", and the standard error of a failed run. The first byte chooses the reader.
#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "repo/capture_bundle.hpp"
#include "repo/capture_facts.hpp"
#include "support/fuzz_support.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/text/text.hpp"

using namespace zembra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: {
            const std::string b64 = encode_base64(text);
            std::string back(text.size() + 1, '\0');
            std::size_t len = 0;
            if (sodium_base642bin(reinterpret_cast<unsigned char*>(back.data()), back.size(), b64.data(), b64.size(),
                                  nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
                std::string_view(back.data(), len) != text)
                fuzz::finding("a tag object does not decode back from its base64");
            break;
        }
        case 1:
            for (const auto& path : capture::parse_gitlink_paths(text))
                if (!is_capture_path(path)) fuzz::finding("a gitlink path the capture must refuse");
            break;
        case 2: (void)capture::parse_count_objects_kib(text); break;
        case 3: {
            const auto cut = text.find('\0');
            (void)bundle_is_complete(text.substr(0, cut), cut == text.npos ? "" : text.substr(cut + 1));
            break;
        }
        case 4: (void)capture_exit_error(static_cast<int>(size), std::nullopt, text); break;
        case 5: {
            const auto list = split_nul_list(text);
            for (const auto& piece : list.texts)
                if (piece.empty() || !is_valid_utf8(piece)) fuzz::finding("an ls-files piece that must be dropped");
            break;
        }
        default: (void)nonblank_lines(text), (void)count_lines(text); break;
    }
    return 0;
}
