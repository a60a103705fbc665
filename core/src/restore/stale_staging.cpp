#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "zembra/platform/private_dir.hpp"
#include "zembra/platform/process_ids.hpp"
#include "zembra/restore/stage.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

// The PID namespace and the process id in a staging folder's name, when the name is one create_staging_dir makes.
struct StagingOwner {
    std::uint64_t pid_namespace = 0;
    std::uint32_t pid = 0;
};

// Reads a decimal number up to the next "-" of rest, and steps past that "-".
template <class Number>
std::optional<Number> take_number(std::string_view& rest) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    Number value{};
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, value);
    if (ec != std::errc{} || end != rest.data() + dash) return std::nullopt;
    rest.remove_prefix(dash + 1);
    return value;
}

std::optional<StagingOwner> staging_owner(std::string_view name) {
    if (!name.starts_with(staging_dir_prefix)) return std::nullopt;
    std::string_view rest = name.substr(staging_dir_prefix.size());
    const auto pid_namespace = take_number<std::uint64_t>(rest);
    const auto pid = pid_namespace ? take_number<std::uint32_t>(rest) : std::nullopt;
    if (!pid || *pid == 0 || rest.size() != 16) return std::nullopt;
    for (char c : rest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return StagingOwner{*pid_namespace, *pid};
}

}  // namespace

std::uint64_t remove_stale_staging_dirs(const fs::path& root) {
    // Elsewhere another user could swap one of our folders for a link while it is being removed.
    if (!platform::entries_stay_with_owners(root)) return 0;
    // Process ids of another PID namespace cannot be judged from here; that process's next start can.
    const std::uint64_t pid_namespace = platform::pid_namespace_id();
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return 0;
    std::uint64_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const auto owner = staging_owner(path.filename().native());
        if (!owner || owner->pid_namespace != pid_namespace || platform::process_exists(owner->pid)) continue;
        // A link, a file or a folder others may enter is none of ours, whatever its name.
        if (!platform::is_private_dir(path)) continue;
        std::error_code remove_ec;
        // remove_all removes links it meets inside the tree; it does not descend into their targets.
        fs::remove_all(path, remove_ec);
        if (!remove_ec) ++removed;
    }
    return removed;
}

}  // namespace zembra
