// The commands whose bodies are not in this version yet. Each answers with a clear error (never a made-up
// success); its real body replaces the function here.

#include <fmt/format.h>

#include "zembra/shell/commands.hpp"

namespace zembra::shell {

namespace {

std::unexpected<std::string> not_available(std::string_view what) {
    return std::unexpected(fmt::format("{} is not available yet in this version of zembra", what));
}

}  // namespace

BodyResult<RestoreOpened> restore_open(ShellHandle&, const std::shared_ptr<AppState>&, const std::string&,
                                       const std::optional<std::string>&) {
    return not_available("Restoring");
}

BodyResult<RestorePreview> restore_preview(const std::shared_ptr<AppState>&, const std::string&,
                                           const RestoreOptionsIn&) {
    return not_available("Restore preview");
}

BodyResult<JobStarted> restore_apply(ShellHandle&, const std::shared_ptr<AppState>&, const std::string&,
                                     const RestoreOptionsIn&) {
    return not_available("Restoring");
}

}  // namespace zembra::shell
