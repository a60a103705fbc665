/*
 * Checks that keep_editing_entries trims real WebKit context menus down to their editing entries.
 * Menu builds a menu from a list of stock actions, with separator standing for a separator item,
 * and entries() reads it back into the same form, so a case can compare plain lists. Each case
 * builds the offered menu, filters it in place and compares the result with the expected list.
 */
#include "context_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zembra::gtk {
namespace {

// Stands for a separator in the lists below.
constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Owns one reference to a WebKit menu for the length of one case; copying is deleted so the
// reference is released only once.
struct Menu {
    // Created by the default member initializer, so the menu exists before the constructor body
    // appends to it.
    WebKitContextMenu* menu = webkit_context_menu_new();
    explicit Menu(const std::vector<WebKitContextMenuAction>& entries) {
        for (auto action : entries) {
            // NO_ACTION has no stock item of its own here, so it is turned into a real separator
            // item instead.
            webkit_context_menu_append(menu, action == separator
                                                 ? webkit_context_menu_item_new_separator()
                                                 : webkit_context_menu_item_new_from_stock_action(action));
        }
    }
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    ~Menu() { g_object_unref(menu); }

    std::vector<WebKitContextMenuAction> entries() const {
        std::vector<WebKitContextMenuAction> out;
        // Walks the menu's items in order; the list belongs to the menu and is not freed here.
        for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
            // Separators are read back as NO_ACTION so they compare equal to separator in the
            // expected lists.
            out.push_back(webkit_context_menu_item_is_separator(item)
                              ? separator
                              : webkit_context_menu_item_get_stock_action(item));
        }
        return out;
    }
};

// The menus WebKit offers on the page, in a text field and on a link, and what is left of them.
TEST(ContextMenu, KeepsOnlyTheEditingEntries) {
    using A = WebKitContextMenuAction;
    struct Case {
        const char* name;
        std::vector<A> offered;
        std::vector<A> kept;
    };
    // The expected lists require that runs of separators collapse to one, and that separators at
    // either end, or left with no kept entry beside them, are dropped.
    const Case cases[] = {
        {"the page: navigation and reload only",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {}},
        {"selected text on the page",
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, separator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
        {"a text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, separator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
        {"a misspelt word in a field, separators around dropped entries",
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, separator, separator, WEBKIT_CONTEXT_MENU_ACTION_STOP, separator,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE},
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, separator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
        {"a link",
         {separator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          separator},
         {}},
    };
    for (const auto& c : cases) {
        // Names the failing case in any message from the checks that follow.
        SCOPED_TRACE(c.name);
        Menu menu(c.offered);
        keep_editing_entries(menu.menu);
        EXPECT_EQ(menu.entries(), c.kept);
    }
}

}  // namespace
}  // namespace zembra::gtk
