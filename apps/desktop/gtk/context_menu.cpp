/*
 * Trims WebKit's right-click menu in one pass over its items. Editing actions stay and every other
 * entry goes. A separator stays only while it stands between two kept entries. Removal waits until
 * the walk has ended.
 */
#include "context_menu.hpp"

#include <vector>

namespace zembra::gtk {

namespace {

// True for the stock actions the menu keeps; any action not listed falls to default and is
// dropped.
bool is_editing(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return true;
        default: return false;
    }
}

}  // namespace

void keep_editing_entries(WebKitContextMenu* menu) {
    // The list changes as entries go: collect first, remove after.
    std::vector<WebKitContextMenuItem*> dropped;
    WebKitContextMenuItem* pending_separator = nullptr;
    bool kept_any = false;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // Kept only between two kept entries: one after a kept entry waits for the next.
            if (kept_any && !pending_separator) {
                // For Copy, separator, Reload, Paste: the separator waits here, Reload is dropped,
                // and Paste clears the wait, so the separator stays between Copy and Paste.
                pending_separator = item;
            } else {
                // A separator before any kept entry goes, and so does a second one while the first
                // still waits.
                dropped.push_back(item);
            }
        } else if (is_editing(webkit_context_menu_item_get_stock_action(item))) {
            kept_any = true;
            pending_separator = nullptr;
        } else {
            dropped.push_back(item);
        }
    }
    // A separator still waiting at the end has no kept entry after it.
    if (pending_separator) dropped.push_back(pending_separator);
    for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
}

}  // namespace zembra::gtk
