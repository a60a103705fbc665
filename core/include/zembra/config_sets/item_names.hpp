#pragma once

#include <string>
#include <string_view>

#include "zembra/manifest/manifest.hpp"

namespace zembra {

// The name a user reads for an item stored under `item_name`, the same on every screen and in every message: a
// configuration or history set's title ("SSH keys and config" for configs/ssh), a repository's folder name ("alpha"
// for repos/alpha and for repos-files/alpha, which is part of it), and a chosen folder's own name. Unknown sets keep
// their stored name.
std::string item_display_name(std::string_view item_name);
// The stored item that `item_name` is read as part of: "repos/{dir}" for the raw files "repos-files/{dir}" of a
// captured repository, else the item itself.
std::string owning_item_name(std::string_view item_name);

// Whether one of the file entries has a name that looks like it holds credentials (name_mentions_secret).
bool holds_secret_file(const EntryList& entries);
// Whether a stored item is shown as secret, as the scan showed it: a repository's raw files only when one of them
// looks like a credential (uncommitted files alone are none), any other item by its own flag.
bool shown_as_secret(const Item& item);

}  // namespace zembra
