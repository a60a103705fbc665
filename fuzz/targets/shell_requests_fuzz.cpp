// The arguments of the page's commands, as the shell reads them before a command runs: any JSON text the page
// sends is read by each structured reader and by the plain argument readers, which must answer or reject it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fuzz_support.hpp"
#include "zembra/json/json.hpp"
#include "zembra/shell/command_call.hpp"
#include "zembra/shell/requests.hpp"

using namespace zembra;
using namespace zembra::shell;

namespace {

// A rejection names the key and the command it was read for.
template <class T>
void check(const ArgResult<T>& result, const CommandCall& call, std::string_view key) {
    if (result) return;
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + call.cmd + "`: ";
    if (!result.error().starts_with(prefix))
        fuzz::finding("a rejection without its key and command: " + result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto args = json_read_text(fuzz::as_text(data, size), json_parse_value);
    if (!args) return 0;
    CommandCall call{"scan_selection", std::move(*args)};
    check(scan_request_arg(call), call, "req");
    call.cmd = "start_backup";
    check(start_backup_request_arg(call), call, "req");
    call.cmd = "restore_preview";
    check(restore_options_arg(call), call, "options");
    // The plain arguments of the command table, each read the way its command reads it.
    for (const std::string_view key : {"job_id", "session_id", "path", "selection_id", "key", "code"}) {
        check(string_arg(call, key), call, key);
        check(optional_string_arg(call, key), call, key);
    }
    for (const std::string_view key : {"included", "held", "also_remove_local"}) {
        check(bool_arg(call, key), call, key);
        check(optional_bool_arg(call, key), call, key);
    }
    return 0;
}
