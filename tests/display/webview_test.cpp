// The WebKitGTK adjustments on real widgets (run on a private X display by CTest).
#include "native/webview.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> describe(WebKitContextMenu* menu) {
  std::vector<std::string> items;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      items.emplace_back("-");
      continue;
    }
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        items.emplace_back("copy");
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        items.emplace_back("paste");
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        items.emplace_back("guess");
        break;
      default:
        items.emplace_back("other");
        break;
    }
  }
  return items;
}

using Item = WebKitContextMenuAction;
constexpr Item kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

WebKitContextMenu* menu_of(std::initializer_list<Item> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (Item action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

struct MenuDeleter {
  void operator()(WebKitContextMenu* menu) const { g_object_unref(menu); }
};
using MenuPtr = std::unique_ptr<WebKitContextMenu, MenuDeleter>;

}  // namespace

TEST(ContextMenuFilter, DropsBrowserEntriesAndEdgeSeparatorsButKeepsEditing) {
  MenuPtr menu(menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy", "paste"}));
}

TEST(ContextMenuFilter, AMenuOfOnlyRemovedEntriesEndsEmpty) {
  MenuPtr menu(menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(webkit_context_menu_get_n_items(menu.get()), 0u);
}

TEST(ContextMenuFilter, DownloadItemsThatSaveWithoutAskingAreDropped) {
  MenuPtr menu(
      menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
               WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY,
               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"other", "other", "-", "copy"}));
}

TEST(ContextMenuFilter, InnerSeparatorsStay) {
  MenuPtr menu(menu_of({kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy", "-", "paste"}));
}

TEST(ContextMenuFilter, OnceInstalledFiltersTheMenuOfEveryWebView) {
  GtkWidget* first = webkit_web_view_new();
  GtkWidget* second = webkit_web_view_new();
  g_object_ref_sink(first);
  g_object_ref_sink(second);
  pm_webview_install_menu_filter(first);
  pm_webview_install_menu_filter(first);  // a second call changes nothing
  for (GtkWidget* view : {first, second}) {
    MenuPtr menu(menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
                          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
    gboolean handled = TRUE;
    g_signal_emit_by_name(view, "context-menu", menu.get(), nullptr, nullptr, &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy"}));
  }
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
  g_object_unref(first);
  g_object_unref(second);
}

TEST(PageZoom, IsSetTo1AndHeldThere) {
  GtkWidget* view = webkit_web_view_new();
  g_object_ref_sink(view);
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 2.0);
  pm_webview_disable_page_zoom(view);
  EXPECT_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)), 1.0);
  // Whatever changes it later is undone.
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.5);
  EXPECT_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)), 1.0);
  // A second call (each page load makes one) does not stack handlers or change anything else.
  pm_webview_disable_page_zoom(view);
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 0.5);
  EXPECT_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)), 1.0);
  gtk_widget_destroy(view);
  g_object_unref(view);
}

TEST(WebViewAdjustments, IgnoreWidgetsThatAreNotWebViews) {
  GtkWidget* label = gtk_label_new("not a web view");
  g_object_ref_sink(label);
  pm_webview_disable_page_zoom(label);
  pm_webview_install_menu_filter(label);
  pm_webview_disable_page_zoom(nullptr);
  pm_webview_install_menu_filter(nullptr);
  EXPECT_EQ(g_object_get_data(G_OBJECT(label), "pm-zoom-held"), nullptr);
  g_object_unref(label);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
