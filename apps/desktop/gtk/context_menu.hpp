#pragma once

// The page's right-click menu. WebKit's default one offers Back, Forward, Stop and Reload, and a reload drops what
// only the page holds (a backup code not yet copied) without asking: the menu keeps the editing entries alone.

#include <webkit2/webkit2.h>

namespace zembra::gtk {

// Removes every entry but the editing ones (copy, cut, paste, delete, select all, spelling, emoji and input
// methods), and the separators that no longer stand between two kept entries. Empty when nothing is left.
void keep_editing_entries(WebKitContextMenu* menu);

}  // namespace zembra::gtk
