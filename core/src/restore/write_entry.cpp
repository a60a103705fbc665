/*
 * Writes restored entries to their destinations without replacing anything. A staged file is
 * copied piece by piece into a randomly named temporary file in the destination's folder. That
 * file is created with its final mode, flushed, and then moved into place with a no-replace move.
 * Links are made only for relative targets without a ".." component, and an existing destination
 * can be moved aside under a ".bak-" name. Every file operation goes through the NoClobberFiles
 * passed in, and failures become EntryError or LinkFailure text, with disk-full and cancellation
 * flagged apart.
 */
#include "zembra/restore/write_entry.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <span>

#include "zembra/platform/random.hpp"
#include "zembra/platform/temp_file.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

// Each copy step moves at most 1 MiB, which is also the size of the buffer handed to copy_piece.
constexpr std::size_t copy_piece_size = 1048576;
// After the unnumbered backup name, counters 1 to 10000 are tried, so at most 10001 names are
// attempted before giving up.
constexpr std::uint32_t last_backup_counter = 10000;

// Secrecy comes from the plan item whose id matches the entry's item_id; an entry whose item is
// not in the plan counts as not secret.
bool is_secret_entry(const RestorePlan& plan, const EntryPlan& entry) {
    for (const PlanItem& item : plan.items)
        if (item.id == entry.item_id) return item.secret;
    return false;
}

// Refuses empty targets, targets holding a NUL, targets starting with a slash or backslash, and
// drive-style targets whose second character is ':'. It also refuses any target with a ".."
// component, split on either slash: "a/../b" is refused, "a/..b" is not.
bool is_unsafe_link_target(std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos) return true;
    if (target.front() == '/' || target.front() == '\\') return true;
    if (target.size() >= 2 && target[1] == ':') return true;
    std::size_t start = 0;
    // After a trailing separator, start equals size and the last component is empty, which passes.
    while (start <= target.size()) {
        const std::size_t end = target.find_first_of("/\\", start);
        const std::string_view component =
            target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component == "..") return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// Drops the last character of a file name: a UTF-8 sequence, or one byte that starts none.
void drop_last_char(std::string& name) {
    // The name must be non-empty, since size() - 1 would wrap; backup_name checks this before each
    // call.
    std::size_t cut = name.size() - 1;
    std::size_t continuation = 0;
    // Steps back over at most three continuation bytes (10xxxxxx) towards the lead byte.
    while (cut > 0 && continuation < 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
        ++continuation;
    }
    const auto lead = static_cast<unsigned char>(name[cut]);
    // Example: "é" is C3 A9, so cut lands on C3 with continuation 1 and length 2, and both bytes
    // go. A stray A9 after 'a' gives length 1, not 2, so only that last byte is dropped.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (continuation > 0 && length != continuation + 1) cut = name.size() - 1;  // not one sequence: one byte
    name.resize(cut);
}

}  // namespace

bool is_disk_full(const IoError& error) { return platform::is_storage_full(error); }

EntryError entry_error(std::string_view context, const IoError& error) {
    return EntryError{fmt::format("{}: {}", context, error.display()), is_disk_full(error), false};
}

std::uint32_t effective_mode(bool secret, std::optional<std::uint32_t> mode) {
    // Secret files keep only the owner bits (0755 becomes 0700) and default to 0600; other files
    // keep the permission bits and default to 0644.
    if (secret) return mode ? (*mode & 0700) : 0600;
    return mode ? (*mode & 0777) : 0644;
}

std::expected<std::optional<std::string>, EntryError> write_staged_file(
    platform::NoClobberFiles& files, const RestorePlan& plan, const std::shared_ptr<const std::atomic<bool>>& cancel,
    const EntryPlan& entry) {
    if (!entry.source) return std::unexpected(EntryError{"no staged file"});
    // Eight random bytes in hex give a name of ".zb-tmp-" plus 16 hex digits, next to the
    // destination.
    std::array<std::uint8_t, 8> random{};
    if (!platform::os_random_fill(random))
        return std::unexpected(EntryError{"cannot create a temporary file: the random source failed"});
    platform::TempFile temp(files, entry.dest.parent_path() / (".zb-tmp-" + hex_string(random)));
    const std::uint32_t mode = effective_mode(is_secret_entry(plan, entry), entry.mode);

    auto staged = files.open_regular_file(*entry.source);
    if (!staged) return std::unexpected(entry_error("cannot read the staged file", staged.error()));
    // The exact mode is set before the first byte: a secret file is never readable by others, not even briefly.
    if (auto created = temp.create(mode); !created)
        return std::unexpected(entry_error("cannot create a temporary file", created.error()));

    // Left uninitialised: most pieces move inside the kernel and never touch it.
    const auto buffer_memory = std::make_unique_for_overwrite<std::uint8_t[]>(copy_piece_size);
    const std::span<std::uint8_t> buffer(buffer_memory.get(), copy_piece_size);
    std::uint64_t copied = 0;
    for (;;) {
        // Cancellation is checked before every piece, so it is seen within one piece of at most 1
        // MiB.
        if (cancel && cancel->load()) return std::unexpected(EntryError{"cancelled", false, true});
        auto moved = files.copy_piece(staged->fd.get(), temp.fd(), copy_piece_size, buffer);
        if (!moved) return std::unexpected(entry_error("write failed", moved.error()));
        // A piece of zero bytes marks the end of the staged file.
        if (*moved == 0) break;
        copied += *moved;
        files.start_writeback(temp.fd());  // the flush below then has little left to write
    }
    // A staged file whose length differs from the planned size is refused instead of being placed.
    if (copied != entry.size)
        return std::unexpected(EntryError{fmt::format("staged file has {} bytes, expected {}", copied, entry.size)});
    if (entry.mtime) (void)files.set_modified(temp.fd(), *entry.mtime);  // a time that cannot be set is no failure
    if (auto synced = files.sync(temp.fd()); !synced)
        return std::unexpected(entry_error("cannot flush the file to disk", synced.error()));
    if (auto named = temp.name(); !named)
        return std::unexpected(entry_error("cannot create a temporary file", named.error()));
    if (auto closed = temp.close(); !closed)
        return std::unexpected(entry_error("cannot flush the file to disk", closed.error()));

    // An error of kind AlreadyExists means the destination exists by now; it is reported and never
    // replaced.
    if (auto placed = move_into_place(files, temp.path(), entry.dest); !placed) {
        if (placed.error().kind == IoError::Kind::AlreadyExists)
            return std::unexpected(
                EntryError{"something appeared at the destination during the restore; not overwritten"});
        return std::unexpected(entry_error("cannot move into place", placed.error()));
    }
    temp.moved_into_place();
    // An empty optional means success with nothing further to report.
    return std::optional<std::string>{};
}

std::expected<void, IoError> move_into_place(platform::NoClobberFiles& files, const fs::path& temp,
                                             const fs::path& dest) {
    return files.move_no_replace(temp, dest);
}

std::expected<void, LinkFailure> create_link(platform::NoClobberFiles& files, const EntryPlan& entry) {
    if (!entry.link_target) return std::unexpected(LinkFailure{"link without target"});
    if (is_unsafe_link_target(*entry.link_target))
        return std::unexpected(LinkFailure{"unsafe link target; not created"});
    // The target is written as stored: on this system a link holds bytes, with no file or folder kind.
    if (auto made = files.make_symlink(*entry.link_target, entry.dest); !made)
        return std::unexpected(LinkFailure{made.error().display()});
    return {};
}

// The file name loses whole characters until name plus suffix fit in 255 bytes. With a 20-byte
// suffix, a 250-byte name is cut to 235 bytes, or slightly fewer when a multi-byte character
// straddles the limit; an empty name leaves only the suffix.
fs::path backup_name(const fs::path& dest, std::string_view stamp, std::optional<std::uint32_t> counter) {
    const std::string suffix = counter ? fmt::format(".bak-{}-{}", stamp, *counter) : fmt::format(".bak-{}", stamp);
    std::string name = dest.filename().string();
    while (!name.empty() && name.size() + suffix.size() > 255) drop_last_char(name);
    return dest.parent_path() / (name + suffix);
}

std::expected<void, IoError> move_no_clobber(platform::NoClobberFiles& files, const fs::path& from,
                                             const fs::path& to) {
    return files.move_no_replace(from, to);
}

std::expected<fs::path, IoError> move_aside_to_backup(platform::NoClobberFiles& files, const fs::path& dest,
                                                      std::string_view stamp) {
    // Tries the unnumbered name first, then counters 1, 2 and so on. Only AlreadyExists moves on
    // to the next name; any other error ends the search at once.
    for (std::uint32_t counter = 0; counter <= last_backup_counter; ++counter) {
        fs::path name = backup_name(dest, stamp, counter == 0 ? std::nullopt : std::optional(counter));
        auto moved = move_no_clobber(files, dest, name);
        if (moved) return name;
        if (moved.error().kind != IoError::Kind::AlreadyExists) return std::unexpected(std::move(moved.error()));
    }
    return std::unexpected(IoError::other("no free backup name"));
}

}  // namespace zembra
