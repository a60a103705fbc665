/*
 * Writes staged repository entries (folders, regular files and links) into a destination folder
 * without ever writing through a link, and removes paths recorded as deleted.
 * overlay_repository_files builds one Overlay and runs two passes over the same entry list: every
 * non-link entry in input order first, then every link. destination_of is the gate for each entry.
 * It validates the path, drops unstaged entries and makes the parent chain through
 * ensure_parent_folders, which refuses any link, file or other node on the way. Files are copied
 * into a randomly named temporary file beside the destination and renamed over it. Shared state on
 * the Overlay is the report, a stop flag set on cancellation and one copy buffer; secret input
 * hides every path behind a fixed marker and makes folders 0700.
 */
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "repo/worktree.hpp"
#include "zembra/discover/agent_files.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/platform/random.hpp"
#include "zembra/platform/temp_file.hpp"
#include "zembra/repo/repo_rules.hpp"
#include "zembra/restore/write_entry.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;
using platform::NodeKind;

namespace {

// One copy piece is 1 MiB; the shared buffer is sized to this once and reused for every file.
constexpr std::size_t copy_piece_size = 1048576;
// Cap on the warnings remove_deleted_paths keeps; once 20 are stored, later ones are dropped
// without being counted.
constexpr std::size_t deletion_warnings_max = 20;
constexpr std::string_view secret_shown = "[SECRET]";
// The reason a parent folder cannot be used names the folder, so a secret item gets this instead.
constexpr std::string_view secret_parent_text = "a folder on the way is a link or a file, or cannot be made";

// A flag with nothing behind it counts as never cancelled.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// Secret input turns every path into the same marker, so messages never reveal a name; otherwise
// control characters are escaped before the path is shown.
std::string shown(std::string_view path, bool secret) {
    return secret ? std::string(secret_shown) : escape_controls(path);
}

// Text after the last '/', or the whole string when there is none; "a/b/c.txt" gives "c.txt".
std::string_view last_component(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// A link whose target, followed, is a folder: it stands where a file or a link would go and is left alone.
bool is_folder_link(const fs::path& path) {
    // The error_code overload turns any failure, such as a dangling link, into false instead of an
    // exception, so such a link counts as not a folder link.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Builds ".zb-" plus at most 40 characters of the entry's own name plus ".tmp-" plus the random
// bytes in hex. It returns an empty string when the OS random source fails, and the caller then
// skips the entry.
std::string temp_name(std::string_view name) {
    std::array<std::uint8_t, 6> random{};
    if (!platform::os_random_fill(random)) return {};
    return fmt::format(".zb-{}.tmp-{}", take_chars(name, 40), hex_string(random));
}

// State for one overlay run; it holds the input and cancel flag by reference, so both must outlive
// it.
struct Overlay {
    Overlay(const OverlayInput& in, const CancelFlag& cancel) : in(in), cancel(cancel) {}

    const OverlayInput& in;
    const CancelFlag& cancel;
    platform::NoClobberFiles& files = platform::system_files();
    OverlayReport report;
    // Set once a cancellation is seen; both passes end at the next entry, and file() then records
    // no warning for the copy it interrupted.
    bool stop = false;
    // Left empty until the first file copy, so an overlay with no files allocates nothing.
    std::vector<std::uint8_t> buffer;

    // Each skipped entry goes through the capped helper, which records it in the skipped list and
    // in the warnings.
    void skip(std::string message) { push_skip_warning_capped(report.skipped, report.warnings, std::move(message)); }
    std::string show(std::string_view path) const { return shown(path, in.secret); }
    std::uint32_t folder_mode() const { return in.secret ? 0700 : 0755; }

    // The destination of an entry, its folders made; none when the entry was skipped.
    std::optional<fs::path> destination_of(const Entry& entry) {
        // A rejected path is reported only by its reason, so the unchecked text itself never
        // reaches the report.
        if (auto reason = check_repo_relative_path(entry.p)) {
            skip(fmt::format("a path was skipped: {}", *reason));
            return std::nullopt;
        }
        if (in.not_staged.contains(entry.p)) {
            skip(fmt::format("{}: was not staged", show(entry.p)));
            return std::nullopt;
        }
        // create is true, so missing parents are made here with the mode that depends on the
        // secret flag, before the entry itself is handled.
        ParentResult parent = ensure_parent_folders(in.destination, entry.p, true, folder_mode());
        if (auto* refused = std::get_if<ParentRefused>(&parent)) {
            // The refusal text names a path component, so secret input gets the fixed text
            // instead.
            skip(fmt::format("{}: {}", show(entry.p), in.secret ? secret_parent_text : refused->text));
            return std::nullopt;
        }
        if (!std::holds_alternative<fs::path>(parent)) return std::nullopt;  // never: folders are made
        // For entry "a/b/c.txt" the parent comes back as destination/a/b and the result is
        // destination/a/b/c.txt.
        return std::get<fs::path>(parent) / std::string(last_component(entry.p));
    }

    // A folder, or a link to one, where a file or a link goes: it is never replaced. Skips the entry and says so.
    bool folder_in_the_way(const Entry& entry, const fs::path& dest,
                           const std::expected<platform::NodeInfo, IoError>& node) {
        if (node && node->kind == NodeKind::Folder) {
            skip(fmt::format("{}: a folder is in the way", show(entry.p)));
            return true;
        }
        if (node && node->kind == NodeKind::Link && is_folder_link(dest)) {
            skip(fmt::format("{}: a folder link is in the way", show(entry.p)));
            return true;
        }
        return false;
    }

    // An existing folder is accepted as it is and is not counted. A missing one is made; anything
    // else at that name is left alone and the entry is skipped.
    void folder(const Entry& entry, const fs::path& dest) {
        auto node = files.inspect(dest);
        if (node && node->kind == NodeKind::Folder) return;
        if (node && node->kind != NodeKind::Missing) {
            skip(fmt::format("{}: something else is in the way", show(entry.p)));
            return;
        }
        // Masking with 0777 keeps only permission bits, so a stored mode with type or setuid bits
        // still yields a plain folder mode; without a mode the folder gets 0755.
        auto made = files.make_folder(dest, in.secret ? 0700 : (entry.mode.value_or(0755) & 0777));
        if (!made) {
            skip(fmt::format("{}: {}", show(entry.p), made.error().display()));
            return;
        }
        ++report.folders_created;
    }

    void file(const Entry& entry, const fs::path& dest) {
        const fs::path source = in.files_dir / fs::path(entry.p);
        auto source_node = files.inspect(source);
        if (!source_node || source_node->kind == NodeKind::Missing) {
            // When inspection worked but found nothing, a fixed "no such file" text is shown;
            // otherwise the inspection error's own text is used.
            skip(fmt::format("{}: {}", show(entry.p),
                             source_node ? "No such file or directory" : source_node.error().display()));
            return;
        }
        if (source_node->kind != NodeKind::File) {
            skip(fmt::format("{}: the staged copy is not a regular file", show(entry.p)));
            return;
        }
        auto dest_node = files.inspect(dest);
        // The destination is inspected before the temporary file exists, so an entry blocked by a
        // folder costs no temporary file.
        if (folder_in_the_way(entry, dest, dest_node)) return;
        // The temporary file sits in the destination's own folder, so the rename below stays
        // inside one folder.
        const std::string name = temp_name(last_component(entry.p));
        if (name.empty()) {
            skip(fmt::format("{}: no random source for a temporary name", show(entry.p)));
            return;
        }
        // Only a temporary file this overlay created is removed again: a name taken by someone else stays theirs.
        platform::TempFile temp(files, dest.parent_path() / name);
        auto copied = copy_through(source, temp, effective_mode(in.secret, entry.mode));
        if (copied) {
            std::error_code ec;
            // Replaces a file or a link of that name (the link itself, never its target).
            fs::rename(temp.path(), dest, ec);
            if (!ec) {
                // Marks the temporary file as moved into place, so TempFile no longer treats the
                // name as its own to remove.
                temp.moved_into_place();
                ++report.files_written;
                return;
            }
            // A failed rename falls through to the common skip below with the rename's error text.
            copied = std::unexpected(IoError::other(ec.message()));
        }
        // A cancelled copy is not reported as skipped; the stop flag already ends the passes.
        if (stop) return;
        skip(fmt::format("{}: {}", show(entry.p), copied.error().display()));
    }

    // Copies the staged file into a new temporary file with `mode`, in pieces of 1 MiB, checking the cancel flag
    // before each, and names it once whole.
    std::expected<void, IoError> copy_through(const fs::path& source, platform::TempFile& temp, std::uint32_t mode) {
        auto from = files.open_regular_file(source);
        if (!from) return std::unexpected(from.error());
        // The temporary file is created only after the source opened, so an unreadable source
        // leaves nothing behind.
        if (auto created = temp.create(mode); !created) return created;
        if (buffer.empty()) buffer.resize(copy_piece_size);  // one buffer for the whole overlay
        for (;;) {
            if (cancelled(cancel)) {
                stop = true;
                return std::unexpected(IoError::other("cancelled"));
            }
            // copy_piece returns how many bytes it moved; zero means the source is exhausted.
            auto n = files.copy_piece(from->fd.get(), temp.fd(), copy_piece_size, buffer);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
        }
        // Not flushed one by one: a rebuilt working tree is as durable as git's own checkout of it, and a flush per
        // file would make a tree of many small files take minutes.
        if (auto named = temp.name(); !named) return named;
        return temp.close();
    }

    void link(const Entry& entry, const fs::path& dest) {
        // A link entry without a target becomes the empty string, which is_safe_link_target
        // rejects, so such an entry is skipped.
        const std::string target = entry.target.value_or("");
        if (!is_safe_link_target(target)) {
            skip(fmt::format("{}: link target is unsafe, link not created", show(entry.p)));
            return;
        }
        auto dest_node = files.inspect(dest);
        if (folder_in_the_way(entry, dest, dest_node)) return;
        // Anything other than a folder or a folder link at the name is removed first, and the link
        // is made afterwards. If making the link then fails, the old item is already gone.
        if (dest_node && dest_node->kind != NodeKind::Missing) {
            if (auto removed = files.remove_file(dest); !removed) {
                skip(fmt::format("{}: {}", show(entry.p), removed.error().display()));
                return;
            }
        }
        // The target is written as it was stored; a link is a link to whatever it names.
        if (auto made = files.make_symlink(target, dest); !made) {
            skip(fmt::format("symlink {} could not be created: {}", show(entry.p), made.error().display()));
            // Failed links are also listed by path, apart from the capped warnings.
            report.links_not_created.push_back(entry.p);
            return;
        }
        ++report.links_written;
    }

    // links selects which half of the entries this pass handles. Entries of the other kind are
    // passed over before the cancel check, so an interrupted first pass also ends the second one
    // at its first link.
    void pass(bool links) {
        for (const Entry& entry : in.entries) {
            if ((entry.t == EntryKind::Link) != links) continue;
            if (stop || cancelled(cancel)) {
                stop = true;
                return;
            }
            auto dest = destination_of(entry);
            if (!dest) continue;
            switch (entry.t) {
                case EntryKind::Dir: folder(entry, *dest); break;
                case EntryKind::File: file(entry, *dest); break;
                case EntryKind::Link: link(entry, *dest); break;
            }
        }
    }
};

}  // namespace

// Walks every component of rel except the last one and returns the folder that should hold it. For
// "a/b/c.txt" under root R it checks R/a and R/b and returns R/a/b; a single-component rel returns
// root unchecked. A link on the way is refused, never followed. With create false, the first
// missing component yields ParentAbsent.
ParentResult ensure_parent_folders(const fs::path& root, std::string_view rel, bool create, std::uint32_t folder_mode) {
    platform::NoClobberFiles& files = platform::system_files();
    fs::path folder = root;
    const auto components = split_on_char(rel, '/');
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string component(components[i]);
        folder /= component;
        auto node = files.inspect(folder);
        if (!node) return ParentRefused{fmt::format("cannot inspect {}: {}", component, node.error().display())};
        switch (node->kind) {
            case NodeKind::Link: return ParentRefused{fmt::format("{}: is a link, not written through", component)};
            case NodeKind::Folder: continue;
            case NodeKind::File:
            case NodeKind::Other:
                return ParentRefused{fmt::format("{}: is a file where a folder is needed", component)};
            case NodeKind::Missing: break;
        }
        if (!create) return ParentAbsent{};
        // Each missing folder is made right after its parent was checked, so the next component is
        // inspected inside a folder this walk has just vouched for.
        if (auto made = files.make_folder(folder, folder_mode); !made)
            return ParentRefused{fmt::format("cannot create folder {}: {}", component, made.error().display())};
    }
    return folder;
}

// Folders and files come first, then links, so every link is made after all other entries,
// including those beneath it.
OverlayReport overlay_repository_files(const OverlayInput& input, const CancelFlag& cancel) {
    Overlay overlay{input, cancel};
    overlay.pass(false);
    overlay.pass(true);
    return std::move(overlay.report);
}

// Removes the files and links named in deleted, one at a time, and stops early on cancellation.
// Folders are never removed. Paths whose parent chain does not exist, and paths that are missing
// or cannot be inspected, are passed over without a warning.
DeletionReport remove_deleted_paths(const fs::path& destination, const std::vector<std::string>& deleted, bool secret,
                                    const CancelFlag& cancel) {
    platform::NoClobberFiles& files = platform::system_files();
    DeletionReport report;
    auto warn = [&](std::string text) {
        if (report.warnings.size() < deletion_warnings_max) report.warnings.push_back(std::move(text));
    };
    for (const std::string& path : deleted) {
        if (cancelled(cancel)) break;
        if (auto reason = check_repo_relative_path(path)) {
            warn(fmt::format("a deleted path was skipped: {}", *reason));
            continue;
        }
        // create is false, so nothing is made here; a missing parent only means there is nothing
        // to delete.
        ParentResult parent = ensure_parent_folders(destination, path, false);
        if (std::holds_alternative<ParentAbsent>(parent)) continue;
        if (auto* refused = std::get_if<ParentRefused>(&parent)) {
            warn(fmt::format("{}: {}", shown(path, secret), secret ? secret_parent_text : refused->text));
            continue;
        }
        const fs::path target = std::get<fs::path>(parent) / std::string(last_component(path));
        auto node = files.inspect(target);
        if (!node || node->kind == NodeKind::Missing) continue;
        if (node->kind == NodeKind::Folder) {
            warn(fmt::format("{}: is a folder, not removed", shown(path, secret)));
            continue;
        }
        // A file, or a link of any kind: the link itself goes, never what it points at.
        if (auto removed = files.remove_file(target); !removed) {
            warn(fmt::format("{}: cannot remove: {}", shown(path, secret), removed.error().display()));
            continue;
        }
        ++report.removed;
    }
    return report;
}

// Accepts only a relative target that stays below the link's own folder. It rejects an empty
// target, a NUL byte, a leading '/' or '\\', a drive prefix such as "C:" and any ".." component,
// with either slash counted as a separator. So "a/../b" is refused, while "a/..b" and "..." pass.
bool is_safe_link_target(std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos) return false;
    if (target.front() == '/' || target.front() == '\\') return false;
    if (target.size() >= 2 && ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z')) &&
        target[1] == ':')
        return false;
    std::size_t start = 0;
    // Running while start <= size also checks the piece after the last separator. For "x/.." the
    // pieces are "x" (0..1) and then ".." (2..4), which is refused.
    while (start <= target.size()) {
        const std::size_t end = std::min(target.find_first_of("/\\", start), target.size());
        if (target.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace zembra
