#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zembra {

// The verdict of a path rule: nullopt when the text is accepted, otherwise one of the rule's fixed reason texts.
using PathVerdict = std::optional<std::string_view>;

// Checks a '/'-separated relative path: not empty, no NUL, not absolute, no empty, "." or ".." component.
PathVerdict check_relative_path(std::string_view path);

// Checks one name, or a '/'-separated path of names, against what Windows can store: no control characters,
// backslashes, drive letters, reserved characters, trailing dots or spaces, or reserved device names.
PathVerdict check_windows_name(std::string_view name);

// The quoted form of a text for messages: between double quotes, with '"' and '\' escaped, \t \r \n \0 for those
// characters and \u{hex} (lower-case digits) for any other control or non-printable character.
std::string quoted_form(std::string_view text);

}  // namespace zembra
