#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zembra/text/name_rules.hpp"

namespace zembra {

// Checks a '/'-separated relative path: not empty, no NUL, not absolute, no empty, "." or ".." component.
PathVerdict check_relative_path(std::string_view path);

// The quoted form of a text for messages: between double quotes, with '"' and '\' escaped, \t \r \n \0 for those
// characters and \u{hex} (lower-case digits) for any other control or non-printable character.
std::string quoted_form(std::string_view text);

}  // namespace zembra
