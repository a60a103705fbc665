#include "zembra/restore/stage.hpp"

#include "zembra/platform/files.hpp"

namespace zembra {

std::uint64_t remove_stale_staging_dirs(const std::filesystem::path& root, std::chrono::nanoseconds max_age) {
    namespace fs = std::filesystem;
    // A root that is a link could point the removal at other folders, and in a root of another user's making
    // its owner could swap a folder for a link while it is being removed.
    auto info = platform::link_status(root);
    if (!info || info->kind != platform::FileKind::Directory || !info->owned_by_user) return 0;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    std::uint64_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        if (!entry.path().filename().native().starts_with(staging_dir_prefix)) continue;
        // The listing's own type: a link to a folder is a link, and is never followed.
        std::error_code type_ec;
        if (entry.symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
        std::error_code time_ec;
        const auto written = entry.last_write_time(time_ec);
        if (time_ec || written > now || now - written < max_age) continue;
        std::error_code remove_ec;
        // remove_all removes links it meets inside the tree; it does not descend into their targets.
        fs::remove_all(entry.path(), remove_ec);
        if (!remove_ec) ++removed;
    }
    return removed;
}

}  // namespace zembra
