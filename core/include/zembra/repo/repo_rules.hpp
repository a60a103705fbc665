#pragma once

// Rules for the names and paths a repository record brings: ref names, the repository's folder name, paths in
// its working tree, object ids and the remote URL. A record comes from a backup that must not be trusted; every
// such text passes these rules before it reaches git or the file system.
//
// Two kinds of rule are kept apart. Safety rules hold on every system (no "..", no ".git", no option-like
// names). Storability rules say what a system's file names can hold; those of Windows are kept as pure text
// functions and apply only to a restore on Windows, so that a name Linux stores is restored on Linux.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/restore/path_rules.hpp"

namespace zembra {

// Whether the restore runs on Windows; the storability rules of Windows apply only then.
bool restore_target_is_windows();

// git's rules for a ref name: 1 to 255 bytes, not beginning with '-' or '/', not ending with '.' or '/', not "@",
// no "..", "//" or "@{", no control character, space, backslash or any of * : ? [ ^ ~, no component that is empty,
// begins with '.' or ends with ".lock".
bool is_valid_ref_name(std::string_view name);
// Whether every '/'-separated component can be a Windows file name (no trailing '.' or space, no device name,
// none of " < > |).
bool ref_name_storable_on_windows(std::string_view name);
// Whether the ref can be stored as files under .git on the system the restore runs on.
bool ref_name_storable_here(std::string_view name);
// is_valid_ref_name and ref_name_storable_here.
bool is_storable_ref_name(std::string_view name);
// A valid ref name other than "HEAD" (whether it can be stored here is asked separately).
bool is_valid_branch_name(std::string_view name);
// A storable ref name without '/', at most 100 bytes.
bool is_valid_remote_name(std::string_view name);

// Asks "git check-ref-format [--branch] <name>" in `folder` (20 s). A name beginning with '-' or holding a NUL is
// refused without running git. The error is run_git's text when git could not be started ("cannot run git: ...").
std::expected<bool, std::string> check_ref_format(std::string_view folder, std::string_view name, bool as_branch);

// The one test of what the system the restore writes to can store (its name rules): every component of the
// '/'-separated path is a name its file system takes. None when it can be stored.
PathVerdict check_storable_path(std::string_view path);

// Why a repository-relative path may not be written, or none: the relative-path rules, the storability rules of the
// target system, then "'.git' component".
PathVerdict check_repo_relative_path(std::string_view path);

// Why a text may not be a repository's folder name, or none.
PathVerdict check_folder_name(std::string_view name);

// 40 or 64 hexadecimal digits, either case.
bool is_object_id(std::string_view text);

// Whether the restore may use the URL as a remote: https, http, ssh and git URLs with a sane authority, the
// user@host:path form, and (only with ZEMBRA_TEST_ALLOW_FILE_REMOTE=1) file URLs and absolute local paths. Nothing
// that git could read as an option or a transport helper passes.
bool is_allowed_remote_url(std::string_view url);
// The authority of a URL with a scheme: an optional user part before the last '@' (not beginning with '-'), then
// a host of letters, digits, '-', '.' and '_' or a bracketed IPv6 address, then an optional ":port".
bool is_valid_url_authority(std::string_view authority);

}  // namespace zembra
