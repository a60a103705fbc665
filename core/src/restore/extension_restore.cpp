/*
 * Reads the editor extension lists saved in a staged backup and installs VS Code extensions
 * through the editor's command-line tool. read_list_file turns one list file into trimmed lines.
 * It limits size and line count, and each problem it finds goes into a notes list.
 * read_extension_lists finds the "configs/extensions" item, reads vscode.txt and zed.txt from its
 * staging folder, and drops blank, invalid and duplicate entries, noting how many were invalid.
 * install_vscode_extensions runs the tool once per id within an overall time budget and a
 * per-install limit, stopping on cancellation. Each failure is summed up by the last non-blank
 * output line, with control characters removed and the line cut short.
 */
#include "zembra/restore/extension_restore.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "zembra/extensions/extensions.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

// Longest failure text kept from the tool's output.
constexpr std::size_t failure_detail_chars = 200;
// Longest text kept when an invalid list entry is shown.
constexpr std::size_t invalid_entry_chars = 80;

// The text without its control characters (below U+0020 and U+007F to U+009F). Valid UTF-8 in, valid UTF-8 out.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // 0xC2 followed by 0x80..0x9F is the two-byte UTF-8 form of U+0080..U+009F, so both bytes
        // are dropped; a 0xC2 at the very end is kept.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The printable form of an entry or output line: controls removed, cut after `chars` characters.
std::string printable_cut(std::string_view text, std::size_t chars) {
    // The text is made valid UTF-8 first, because without_controls keeps valid UTF-8 only when it
    // gets valid UTF-8.
    const std::string clean = without_controls(lossy_utf8(text));
    return std::string(take_chars(clean, chars));
}

// The last line of text that is not blank, or nothing.
std::optional<std::string_view> last_non_blank_line(std::string_view text) {
    const auto lines = split_on_char(text, U'\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        // A trailing carriage return is dropped so output with CRLF endings is handled the same;
        // the line is returned untrimmed.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_whitespace(line).empty()) return line;
    }
    return std::nullopt;
}

std::string failure_detail(const EditorCliOutput& run) {
    // stderr is preferred; stdout is used only when stderr has no non-blank line.
    auto line = last_non_blank_line(run.stderr_text);
    if (!line) line = last_non_blank_line(run.stdout_text);
    if (!line) return "the command failed";
    return std::string(trim_whitespace(printable_cut(*line, failure_detail_chars)));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Different lengths are rejected before either string is lowercased.
    return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

}  // namespace

std::vector<std::string> read_list_file(const fs::path& path, std::string_view label, std::vector<std::string>& notes) {
    auto& files = platform::system_files();
    auto info = files.inspect(path);
    // A missing file, or one that cannot be inspected, is treated as an empty list and adds no
    // note.
    if (!info || info->kind == platform::NodeKind::Missing) return {};
    if (info->kind != platform::NodeKind::File) {
        notes.push_back(fmt::format("{}: not a regular file, ignored", label));
        return {};
    }
    if (info->size > extension_list_max_bytes) {
        notes.push_back(fmt::format("{}: larger than 1 MiB, ignored", label));
        return {};
    }
    const auto unreadable = [&] {
        notes.push_back(fmt::format("{}: cannot be read, ignored", label));
        return std::vector<std::string>{};
    };
    // Opened without following a link and without waiting on a FIFO swapped in since the look above.
    auto opened = files.open_regular_file(path);
    if (!opened) return unreadable();
    std::string bytes;
    std::array<std::uint8_t, 65536> buffer{};
    // Reads until end of file or until the bytes pass the limit, so a file that grew since the
    // size check is caught without reading all of it.
    while (bytes.size() <= extension_list_max_bytes) {
        // Never asks for more than one byte past the limit; with 10 bytes read and a limit of 12,
        // at most 3 more are asked for.
        const std::size_t want = std::min<std::size_t>(buffer.size(), extension_list_max_bytes + 1 - bytes.size());
        auto n = files.read(opened->fd.get(), std::span(buffer).first(want));
        if (!n) return unreadable();
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    // It grew past the limit after the size was looked at.
    if (bytes.size() > extension_list_max_bytes) return unreadable();

    const std::string text = lossy_utf8(bytes);
    auto pieces = split_on_char(text, U'\n');
    // A closing line break ends the last line; it does not start another.
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    std::vector<std::string> lines;
    for (std::string_view piece : pieces) {
        // The note is added only when a further line follows the last one kept, so a file with
        // exactly the maximum lines gets none.
        if (lines.size() == extension_list_max_lines) {
            notes.push_back(
                fmt::format("{}: more than {} lines, the rest was ignored", label, extension_list_max_lines));
            break;
        }
        // Lines are stored trimmed, so a line of only spaces becomes empty and is skipped by the
        // readers.
        lines.emplace_back(trim_whitespace(piece));
    }
    return lines;
}

ExtensionLists read_extension_lists(const StagedBackup& staged) {
    ExtensionLists lists;
    const auto item =
        std::ranges::find_if(staged.manifest.items, [](const Item& it) { return it.name == "configs/extensions"; });
    // A backup without the extensions item gives empty lists and no notes.
    if (item == staged.manifest.items.end()) return lists;
    const fs::path folder = staged.staging_dir / item->id;

    std::uint64_t invalid_vscode = 0;
    for (const std::string& line : read_list_file(folder / "vscode.txt", "vscode.txt", lists.notes)) {
        if (line.empty()) continue;
        auto parsed = parse_vscode_extension_id(line);
        if (!parsed) {
            ++invalid_vscode;
            continue;
        }
        auto& [id, version] = *parsed;
        // VS Code ids repeat regardless of ASCII case; the first spelling and its version are
        // kept.
        if (std::ranges::any_of(lists.vscode,
                                [&](const std::string& known) { return equal_ignoring_ascii_case(known, id); }))
            continue;
        if (version) lists.vscode_versions.emplace(id, std::move(*version));
        lists.vscode.push_back(std::move(id));
    }
    std::uint64_t invalid_zed = 0;
    // Zed names repeat only on an exact match.
    for (std::string& line : read_list_file(folder / "zed.txt", "zed.txt", lists.notes)) {
        if (line.empty()) continue;
        if (!is_valid_extension_name(line)) {
            ++invalid_zed;
        } else if (std::ranges::find(lists.zed, line) == lists.zed.end()) {
            lists.zed.push_back(std::move(line));
        }
    }
    if (invalid_vscode > 0)
        lists.notes.push_back(fmt::format(
            "{} VS Code extension entries were not valid publisher.name ids and were dropped", invalid_vscode));
    if (invalid_zed > 0)
        lists.notes.push_back(
            fmt::format("{} Zed extension entries had unexpected names and were dropped", invalid_zed));
    return lists;
}

ExtensionInstallOutcome install_vscode_extensions(const std::vector<std::string>& ids,
                                                  const ExtensionProgressFn& progress,
                                                  const std::function<bool()>& is_cancelled,
                                                  const platform::Clock& clock) {
    ExtensionInstallOutcome outcome;
    // With no ids the tool is not even looked for, so cli_missing stays false.
    if (ids.empty()) return outcome;
    const auto cli = find_vscode_cli();
    if (!cli) {
        outcome.cli_missing = true;
        return outcome;
    }
    const auto start = clock.monotonic();
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (is_cancelled && is_cancelled()) {
            outcome.interrupted = true;
            break;
        }
        const auto passed = clock.monotonic() - start;
        // The overall budget is checked before each id, so an install already running is limited
        // only by the time it was given.
        if (passed >= extension_install_budget) {
            outcome.limit_reached = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(extension_install_budget - passed);
        auto parsed = parse_vscode_extension_id(ids[i]);
        if (!parsed) {
            // An invalid id never reaches the command line; it is shown in a printable, cut form.
            outcome.failed.emplace_back(printable_cut(ids[i], invalid_entry_chars),
                                        "not a valid extension id, skipped");
            continue;
        }
        const std::string& id = parsed->first;
        if (progress) progress(i, fmt::format("Installing VS Code extension {}/{}: {}", i + 1, n, id));
        // Each run gets the smaller of the per-install limit and what is left of the budget. With
        // 20 s left and a longer per-install limit, the run gets 20 s.
        const auto limit = std::min<std::chrono::milliseconds>(extension_install_limit, left);
        auto run = run_editor_cli(
            *cli, {"--install-extension", id, "--force"}, limit, is_cancelled ? is_cancelled : [] { return false; });
        if (run && run->success) {
            outcome.installed.push_back(id);
        } else if (run) {
            outcome.failed.emplace_back(id, failure_detail(*run));
        } else if (run.error() == "interrupted") {
            outcome.interrupted = true;
            break;
        } else {
            outcome.failed.emplace_back(id, run.error());
        }
    }
    return outcome;
}

}  // namespace zembra
