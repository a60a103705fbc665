#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/platform/clock.hpp"

// The installed editor extensions (VS Code with versions, Zed by folder name) as one backup item, and what the
// restore needs to reinstall VS Code extensions: finding the tool and running it under a time limit.

namespace zembra {

struct ExtensionCapture {
    std::vector<std::string> vscode;  // accepted lines of the tool's list, trimmed, unique, sorted by bytes
    std::vector<std::string> zed;     // valid installed extension folder names, sorted by bytes
    std::vector<std::string> notes;   // why the VS Code list is missing, if it is
};

struct ExtensionItem {
    std::string title;  // "Editor extension lists (VS Code, Zed)"
    PackItem item;      // kind "config", name "configs/extensions": "vscode.txt" and/or "zed.txt"
    std::string id;     // "extensions"
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool secret = false;
};

// What an editor command printed when it ended by itself.
struct EditorCliOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;  // it exited with 0
};

inline constexpr std::chrono::milliseconds editor_list_limit{20000};

// Captures both lists and writes them into this process's extension work folder as one item. Nothing when there
// is no list or the folder cannot be prepared (the notes say why a list is missing); Cancelled when the scan was
// cancelled while the folder was collected. `list_limit` is for tests; callers use the default.
std::expected<std::optional<ExtensionItem>, PackError> build_extension_item(
    const ScanOptions& options, std::chrono::milliseconds list_limit = editor_list_limit);

// Both lists, and notes on why the VS Code list is missing. `list_limit` and `clock` (which measures it; it must
// outlive the call) are for tests.
ExtensionCapture capture_extension_lists(std::chrono::milliseconds list_limit = editor_list_limit,
                                         const platform::Clock& clock = platform::system_clock());

// The notes of the latest build_extension_item; the slot is left empty.
std::vector<std::string> take_extension_notes();

// app home / "pending" / "extensions-{process id}". Creates nothing.
std::filesystem::path extensions_work_dir();

// The VS Code command-line tool: "code", else "code-insiders", in the absolute folders of PATH.
std::optional<std::filesystem::path> find_vscode_cli();

// Runs the editor tool with `args` in a working folder of its own, standard input from the null device, keeping
// the first 1 MiB of each output. Errors: "cannot create the working folder: {}", "cannot run {}: {}",
// "cannot wait for the command: {}", "interrupted" (is_cancelled answered yes), "timed out after {} s". `clock`
// measures the limit; it must outlive the call.
std::expected<EditorCliOutput, std::string> run_editor_cli(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds limit,
                                                           const std::function<bool()>& is_cancelled,
                                                           const platform::Clock& clock = platform::system_clock());

// (id, version) of a valid "publisher.name[@version]" entry, both parts of the trimmed text; nothing otherwise.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_vscode_extension_id(std::string_view text);

// Whether the text is a valid Zed extension folder name: 1 to 200 bytes, an ASCII letter or digit first, then
// ASCII letters, digits, '-', '.' or '_'.
bool is_valid_extension_name(std::string_view text);

}  // namespace zembra
