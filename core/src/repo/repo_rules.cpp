/*
 * Judges names and URLs from a repository record before they reach git or the file system.
 * is_valid_ref_name applies git's ref rules locally, and a second check makes sure each component
 * can be stored on the restore target's file system; branch and remote names add limits of their
 * own. Folder names and repository-relative paths are checked against the target system's name
 * rules and against spellings of .git. Remote URLs are limited to ssh, git, http and https URLs or
 * the user@host:path form, with local paths and file URLs accepted only when file remotes are
 * allowed. check_ref_format asks git itself instead.
 */
#include "zembra/repo/repo_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "zembra/git/git.hpp"
#include "zembra/repo/restore_git.hpp"
#include "zembra/text/name_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// C0 controls below 0x20, DEL, and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (is_control(utf8::next(text, i))) return true;
    return false;
}

// The text is decoded as UTF-8 so that a multibyte character is tested as one code point; the
// refused set is the set of characters git refuses in ref names.
bool has_ref_forbidden_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = utf8::next(name, i);
        if (is_control(c) || c == ' ' || c == '\\' || c == '*' || c == ':' || c == '?' || c == '[' || c == '^' ||
            c == '~')
            return true;
    }
    return false;
}

// Windows path rules: "C:\..." or "C:/...", and "\\server\share\..." (or with '/').
bool is_windows_absolute_path(std::string_view url) {
    if (url.size() >= 3 && is_ascii_letter(url[0]) && url[1] == ':' && (url[2] == '\\' || url[2] == '/')) return true;
    // Example: "\\srv\share" passes, with rest "srv\share", separator at 3 and share "share".
    // "//srv" has no share, and a mixed "\/" start fails because the second character must repeat
    // the first.
    if (url.size() < 3 || (url[0] != '\\' && url[0] != '/') || url[1] != url[0]) return false;
    // A share: a server name and a share name, each not empty.
    std::string_view rest = url.substr(2);
    const std::size_t sep = rest.find_first_of("\\/");
    if (sep == 0 || sep == std::string_view::npos) return false;
    std::string_view share = rest.substr(sep + 1);
    // The share must not be empty and must not begin with another separator, so "//srv//x" is
    // refused.
    return !share.empty() && share.front() != '\\' && share.front() != '/';
}

bool is_local_path_here(std::string_view url) {
    // On other systems, only an absolute path starting with '/' counts as local.
    if (restore_target_is_windows()) return is_windows_absolute_path(url);
    return url.starts_with('/');
}

bool is_id_name(std::string_view text) {
    // Used for the user and host of the user@host:path form; a leading '-' is refused so the value
    // cannot be read as an option.
    return !text.empty() && !text.starts_with('-') && !has_char_outside_id_set(text);
}

}  // namespace

// Compares addresses, so this is true only when the active rules object is the Windows rules
// object itself.
bool restore_target_is_windows() { return &this_system_name_rules == &windows_name_rules; }

bool is_valid_ref_name(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.starts_with('-') || name.starts_with('/')) return false;
    if (name.ends_with('.') || name.ends_with('/')) return false;
    if (name == "@") return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
        name.find("@{") != std::string_view::npos)
        return false;
    if (has_ref_forbidden_char(name)) return false;
    // Example: "feature/.x" fails on ".x" and "a/b.lock" fails on "b.lock".
    for (std::string_view component : split_on_char(name, '/'))
        if (component.empty() || component.starts_with('.') || component.ends_with(".lock")) return false;
    return true;
}

bool ref_name_storable_on_windows(std::string_view name) {
    for (std::string_view component : split_on_char(name, '/')) {
        // Windows drops a trailing space or dot from a file name, so a ref like "v1." would be
        // stored under a different name.
        if (!component.empty() && (component.ends_with(' ') || component.ends_with('.'))) return false;
        if (is_reserved_device_name(component)) return false;
        if (component.find_first_of("\"<>|") != std::string_view::npos) return false;
    }
    return true;
}

bool ref_name_storable_here(std::string_view name) {
    if (restore_target_is_windows()) return ref_name_storable_on_windows(name);
    // A verdict holds a reason only when the path is refused, so an empty verdict means the path
    // is storable.
    return !check_storable_path(name);
}

bool is_storable_ref_name(std::string_view name) { return is_valid_ref_name(name) && ref_name_storable_here(name); }

// "HEAD" is accepted as a ref name but never as a branch name.
bool is_valid_branch_name(std::string_view name) { return is_valid_ref_name(name) && name != "HEAD"; }

bool is_valid_remote_name(std::string_view name) {
    return is_storable_ref_name(name) && name.find('/') == std::string_view::npos && name.size() <= 100;
}

std::expected<bool, std::string> check_ref_format(std::string_view folder, std::string_view name, bool as_branch) {
    // Names starting with '-' or containing a NUL are refused without running git, so the name is
    // never read as an option.
    if (name.starts_with('-') || name.find('\0') != std::string_view::npos) return false;
    platform::Command command = git_command(folder, {});
    command.arg("check-ref-format");
    if (as_branch) command.arg("--branch");
    command.arg(std::string(name));
    auto result = run_git(std::move(command));
    if (result) return true;
    // Only a git that could not start is an error; any other failure, including a non-zero exit,
    // means the name was refused.
    if (result.error().starts_with("cannot run git")) return std::unexpected(result.error());
    return false;
}

PathVerdict check_repo_relative_path(std::string_view path) {
    // The first reason found is returned, and later checks are skipped.
    if (auto reason = check_relative_path(path)) return reason;
    if (auto reason = check_storable_path(path)) return reason;
    if (has_dotgit_component(path)) return "'.git' component";
    return std::nullopt;
}

PathVerdict check_storable_path(std::string_view path) { return this_system_name_rules.check(path); }

PathVerdict check_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return "unsafe folder name";
    // An explicit length of 3 is needed because the literal contains a NUL, which would otherwise
    // end it.
    if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
        return "the folder name is not a single path component";
    if (restore_target_is_windows()) {
        if (name.find(':') != std::string_view::npos) return "':' in the folder name";
        if (has_control_char(name)) return "control character in the folder name";
        if (name.back() == ' ' || name.back() == '.') return "the folder name ends with '.' or space";
    }
    if (is_dotgit_spelling(name)) return "the folder name is a spelling of .git";
    if (restore_target_is_windows() && is_reserved_device_name(name)) return "reserved device name";
    return std::nullopt;
}

bool is_object_id(std::string_view text) {
    // 40 hex digits matches a SHA-1 object id and 64 matches a SHA-256 one; either letter case is
    // accepted.
    return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool is_valid_url_authority(std::string_view authority) {
    std::string_view host = authority;
    // rfind makes the last '@' the split point, so "a@b@host" gives the user "a@b" and the host
    // "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view user = authority.substr(0, at);
        host = authority.substr(at + 1);
        if (!user.empty() && user.starts_with('-')) return false;
    }
    if (host.empty() || host.starts_with('-')) return false;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For a bracketed IPv6 host, only hex digits, '.' and ':' may appear inside, and only a
        // port may follow: "[::1]:22" passes, "[::1]x" fails.
        std::string_view inside = host.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) { return is_hex_digit(c) || c == '.' || c == ':'; }))
            return false;
        std::string_view after = host.substr(close + 1);
        return after.empty() || after.starts_with(':');
    }
    // A plain host name ends at its first ':', before any port, and must be non-empty and within
    // the id character set.
    std::string_view name = host.substr(0, host.find(':'));
    return !name.empty() && !has_char_outside_id_set(name);
}

bool is_allowed_remote_url(std::string_view url) {
    if (url.empty() || url.size() > 2048 || url.starts_with('-')) return false;
    for (std::size_t i = 0; i < url.size();) {
        const char32_t c = utf8::next(url, i);
        // Invalid UTF-8, control characters and any whitespace each refuse the whole URL.
        if (c == utf8::invalid || is_control(c) || c == ' ' || unicode::is_white_space(c)) return false;
    }
    const bool files = file_remotes_allowed();
    // Without file remotes, a backslash anywhere is refused outright.
    if (!files && url.find('\\') != std::string_view::npos) return false;
    if (files && ((url.size() >= 7 && url.starts_with("file://")) || is_local_path_here(url))) return true;

    if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
        const std::string scheme = ascii_lowercase(url.substr(0, sep));
        if (scheme != "ssh" && scheme != "git" && scheme != "http" && scheme != "https") return false;
        std::string_view rest = url.substr(sep + 3);
        return is_valid_url_authority(rest.substr(0, rest.find_first_of("/?#")));
    }
    // The transport::address form is refused.
    if (url.find("::") != std::string_view::npos) return false;
    const std::size_t at = url.find('@');
    if (at == std::string_view::npos || !is_id_name(url.substr(0, at))) return false;
    std::string_view rest = url.substr(at + 1);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || !is_id_name(rest.substr(0, colon))) return false;
    std::string_view path = rest.substr(colon + 1);
    // Example: "git@host:team/repo.git" passes, with user "git", host "host" and path
    // "team/repo.git"; the path must be non-empty and must not start with '-'.
    return !path.empty() && !path.starts_with('-');
}

}  // namespace zembra
