#pragma once

#include <optional>
#include <string_view>

// What a file system lets a file be called, as pure text rules, so that a restore can hold a backup's names to the
// rules of the system it writes to, and a scan can say early which names another system would refuse.

namespace zembra {

// The verdict of a path rule: nullopt when the text is accepted, otherwise one of the rule's fixed reason texts.
using PathVerdict = std::optional<std::string_view>;

// Checks one name, or a '/'-separated path of names, against what Windows can store: no control characters,
// backslashes, drive letters, reserved characters, trailing dots or spaces, or reserved device names.
PathVerdict check_windows_name(std::string_view name);

// Whether one name (a path component) is a Windows device name: cut at its first '.', without trailing spaces and
// dots, ASCII upper-cased, it is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT with one digit (or ¹ ² ³).
bool is_reserved_device_name(std::string_view component);

// Whether one name (a path component) is a spelling of ".git": without trailing '.' and ' ' and ASCII lower-cased,
// it is ".git" or "git~" followed by digits (the short name Windows may give a ".git" folder).
bool is_dotgit_spelling(std::string_view component);

// Whether some component of the '/'-separated path is a spelling of ".git". git takes such a folder for a
// repository's own files, whose configuration names programs git runs: nothing restored may put one there.
bool has_dotgit_component(std::string_view path);

// Checks one name, or a '/'-separated path of names, against what Linux can store: every component non-empty, not
// "." or "..", without NUL and at most 255 bytes long.
PathVerdict check_linux_name(std::string_view name);

// The name rules of one system's file systems.
struct NameRules {
    std::string_view system;  // as shown in messages: "Windows", "Linux"
    bool ignore_case;         // two names that differ only in letter case name one file
    PathVerdict (*check)(std::string_view name);
};

inline constexpr NameRules windows_name_rules{"Windows", true, check_windows_name};
inline constexpr NameRules linux_name_rules{"Linux", false, check_linux_name};

// The rules of the system this program runs on.
#if defined(_WIN32)
inline constexpr const NameRules& this_system_name_rules = windows_name_rules;
#else
inline constexpr const NameRules& this_system_name_rules = linux_name_rules;
#endif

}  // namespace zembra
