/*
 * Captures which editor extensions are installed, VS Code's from its command-line tool and Zed's
 * from its installed-extensions folder. Each non-empty list goes to a text file in a per-process
 * work folder, and those files are packed as one ExtensionItem through collect_folder_entries. The
 * notes explaining why a list is missing go into a process-wide slot guarded by a mutex.
 * build_extension_item overwrites that slot on each call, and take_extension_notes empties it, so
 * only the latest capture's notes are ever handed over.
 */
#include <algorithm>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/extensions/extensions.hpp"
#include "zembra/home/home.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/item_counts.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/profile_paths.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

// The notes of the latest capture, until the desktop takes them.
struct ExtensionNotes {
    std::mutex mutex;
    std::vector<std::string> notes;
};

ExtensionNotes& extension_notes() {
    // One slot per process, created on first use; every access holds its mutex because capture and
    // the desktop's take may run on different threads.
    static ExtensionNotes slot;
    return slot;
}

std::vector<std::string> vscode_list(std::string_view output) {
    std::vector<std::string> kept;
    for (std::string_view line : split_on_char(output, U'\n')) {
        std::string_view entry = trim_whitespace(line);
        // Lines that are not valid ids are dropped; duplicates are compared as whole text, so the
        // same id with two versions keeps both lines.
        if (parse_vscode_extension_id(entry) && std::find(kept.begin(), kept.end(), entry) == kept.end())
            kept.emplace_back(entry);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::vector<std::string> collect_zed_extensions() {
    std::vector<std::string> names;
    auto local = platform::local_appdata_dir();
    if (!local) return names;
    fs::path installed = *local;
    for (auto part : platform::zed_installed_extensions_dir) installed /= part;
    std::error_code ec;
    fs::directory_iterator it(installed, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is skipped, as is any entry
        // whose type cannot be read.
        if (!fs::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
        const std::string name = it->path().filename().native();
        if (is_valid_utf8(name) && is_valid_extension_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool write_list(const fs::path& path, const std::vector<std::string>& lines) {
    // Binary mode keeps each line ending a single '\n' on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    out.close();
    // Checked after close, so a failed final flush also counts as failure, as does a file that
    // never opened.
    return !out.fail();
}

}  // namespace

fs::path extensions_work_dir() {
    // The process id keeps concurrent processes from sharing the folder.
    return app_home_dir() / "pending" / fmt::format("extensions-{}", platform::current_process_id());
}

ExtensionCapture capture_extension_lists(std::chrono::milliseconds list_limit, const platform::Clock& clock) {
    ExtensionCapture capture;
    if (auto cli = find_vscode_cli()) {
        const std::vector<std::string> args = {"--list-extensions", "--show-versions"};
        // Listing is not cancellable; the time limit alone bounds it.
        const auto never_cancelled = [] { return false; };
        auto listed = run_editor_cli(*cli, args, list_limit, never_cancelled, clock);
        if (!listed)
            capture.notes.push_back(
                fmt::format("VS Code CLI could not be run ({}): extension list not captured", listed.error()));
        else if (!listed->success)
            capture.notes.emplace_back("VS Code CLI failed: extension list not captured");
        else
            capture.vscode = vscode_list(listed->stdout_text);
    } else {
        capture.notes.emplace_back("VS Code CLI not found: extension list not captured");
    }
    // Zed is collected whatever happened with VS Code, so one list can be packed without the
    // other.
    capture.zed = collect_zed_extensions();
    return capture;
}

std::vector<std::string> take_extension_notes() {
    auto& slot = extension_notes();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.notes, {});
}

std::expected<std::optional<ExtensionItem>, PackError> build_extension_item(const ScanOptions& options,
                                                                            std::chrono::milliseconds list_limit) {
    ExtensionCapture capture = capture_extension_lists(list_limit);
    {
        auto& slot = extension_notes();
        std::lock_guard lock(slot.mutex);
        // Stored before any early return, so the notes explaining an empty or failed capture still
        // reach the desktop.
        slot.notes = capture.notes;
    }
    if (capture.vscode.empty() && capture.zed.empty()) return std::nullopt;

    const fs::path dir = extensions_work_dir();
    std::error_code ec;
    // Clearing first keeps a list left from an earlier call in this process out of the pack; only
    // the creation's error is checked.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> written;
    for (const auto& [name, lines] : {std::pair{"vscode.txt", &capture.vscode}, {"zed.txt", &capture.zed}}) {
        if (lines->empty()) continue;
        if (!write_list(dir / name, *lines)) return std::nullopt;
        written.emplace_back(name);
    }

    auto collected = collect_folder_entries(dir, written, "configs/extensions", "config", false, options);
    if (!collected) {
        // Only cancellation is passed on; any other packing error just means no extensions item.
        if (collected.error().kind == PackError::Kind::Cancelled) return std::unexpected(std::move(collected.error()));
        return std::nullopt;
    }
    PackItem item = std::move(*collected);
    item.warnings.insert(item.warnings.end(), capture.notes.begin(), capture.notes.end());
    const std::uint64_t files = file_entry_count(item);
    // An item with no file entries is dropped rather than packed empty.
    if (files == 0) return std::nullopt;
    const std::uint64_t bytes = item.size;
    return ExtensionItem{
        std::string(*config_set_title("extensions")), std::move(item), "extensions", bytes, files, false};
}

}  // namespace zembra
