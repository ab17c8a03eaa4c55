// The WebKitGTK adjustments on real widgets (run on a private X display by CTest).
#include "native/webview.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Walks the menu's items in order and turns each into a short label. Separators become "-", the
// copy, paste and spelling-guess stock actions become "copy", "paste" and "guess", and anything
// else becomes "other", so expectations compare plain string vectors.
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
// NO_ACTION serves only as a marker in menu_of's lists, meaning "append a separator here". A stock
// item is never built for it.
constexpr Item kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Appends one item per listed action in the given order. The caller owns the returned menu, and
// the tests hand it to MenuPtr.
WebKitContextMenu* menu_of(std::initializer_list<Item> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (Item action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Drops the menu's reference when a MenuPtr goes out of scope.
struct MenuDeleter {
  void operator()(WebKitContextMenu* menu) const { g_object_unref(menu); }
};
using MenuPtr = std::unique_ptr<WebKitContextMenu, MenuDeleter>;

}  // namespace

// Traced: after the browser entries go, "-, copy, paste, -" would remain, and trimming the
// separators at both edges leaves copy and paste.
TEST(ContextMenuFilter, DropsBrowserEntriesAndEdgeSeparatorsButKeepsEditing) {
  MenuPtr menu(menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy", "paste"}));
}

// Once the removable entries go, only separators would be left, and the test expects none of them
// to survive.
TEST(ContextMenuFilter, AMenuOfOnlyRemovedEntriesEndsEmpty) {
  MenuPtr menu(menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(webkit_context_menu_get_n_items(menu.get()), 0u);
}

// Open link and copy link stay, shown as "other". The separator survives because copy still
// follows it once the image download is gone, and both video and audio downloads go from the end.
TEST(ContextMenuFilter, DownloadItemsThatSaveWithoutAskingAreDropped) {
  MenuPtr menu(
      menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
               WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY,
               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"other", "other", "-", "copy"}));
}

// The leading separator goes, and the one before reload goes once reload is removed. The middle
// one stays.
TEST(ContextMenuFilter, InnerSeparatorsStay) {
  MenuPtr menu(menu_of({kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
  pm_webview_filter_context_menu(menu.get());
  EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy", "-", "paste"}));
}

// The filter is installed only through the first view, yet the test expects the second view's menu
// to be filtered as well. The sinks take ownership of the floating references, so destroy cannot
// free the views before the final unrefs.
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
    // Starting at TRUE makes the assertion meaningful: the emission must write FALSE, letting the
    // filtered menu go on to show.
    gboolean handled = TRUE;
    // The signal's arguments are the menu, a GdkEvent, a hit-test result and the return location.
    // Null is passed for the event and the hit-test result.
    g_signal_emit_by_name(view, "context-menu", menu.get(), nullptr, nullptr, &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(describe(menu.get()), (std::vector<std::string>{"copy"}));
  }
  // Destroying first and then dropping the sunk reference frees each view.
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
  g_object_unref(first);
  g_object_unref(second);
}

// The zoom is set to 2.0 beforehand to show that the call resets the current level, and does more
// than block later changes.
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
  // Even after the second call, a new level is put back to 1.0.
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 0.5);
  EXPECT_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)), 1.0);
  gtk_widget_destroy(view);
  g_object_unref(view);
}

// What reaches the page's own handlers of a web view with the zoom held: a handler connected after
// the shell's sees only what the shell let through.
class PinchHold : public testing::Test {
 protected:
  // Showing the window realizes the view, so send() has a GdkWindow to target. The zoom hold is
  // connected before the test's handler, so the handler runs later and records only what the hold
  // let through.
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show_all(window_);
    pm_webview_disable_page_zoom(view_);
    // The unary plus turns the capture-less lambda into the plain function pointer that G_CALLBACK
    // needs. The vector arrives through the user-data pointer.
    g_signal_connect(view_, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer seen) {
                       static_cast<std::vector<std::string>*>(seen)->push_back(name(event));
                       return TRUE;  // the engine itself never sees the test's events
                     }),
                     &seen_);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  // Touch events carry their sequence pointer as a number, and send() sets it to the finger
  // number, so finger 1's start reads "begin 1".
  static std::string name(GdkEvent* event) {
    const auto sequence = reinterpret_cast<std::uintptr_t>(gdk_event_get_event_sequence(event));
    switch (gdk_event_get_event_type(event)) {
      case GDK_TOUCHPAD_PINCH:
        return "pinch";
      case GDK_SCROLL:
        return "scroll";
      case GDK_TOUCH_BEGIN:
        return "begin " + std::to_string(sequence);
      case GDK_TOUCH_UPDATE:
        return "update " + std::to_string(sequence);
      case GDK_TOUCH_END:
        return "end " + std::to_string(sequence);
      default:
        return "other";
    }
  }

  // The window is referenced because gdk_event_free releases the window the event holds.
  // gtk_widget_event delivers synchronously, so seen_ is already up to date when send returns.
  void send(GdkEventType type, std::uintptr_t finger = 0) {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* target = gtk_widget_get_window(view_);
    if (type == GDK_TOUCHPAD_PINCH) {
      event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(target));
      event->touchpad_pinch.scale = 2.0;
    } else if (type == GDK_SCROLL) {
      event->scroll.window = GDK_WINDOW(g_object_ref(target));
      event->scroll.direction = GDK_SCROLL_DOWN;
    } else {
      event->touch.window = GDK_WINDOW(g_object_ref(target));
      event->touch.sequence = reinterpret_cast<GdkEventSequence*>(finger);
    }
    gtk_widget_event(view_, event);
    gdk_event_free(event);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  // Labels, in arrival order, of the events that reached the test's handler.
  std::vector<std::string> seen_;
};

// The scroll sent between two pinches gets through, while neither pinch does.
TEST_F(PinchHold, ATouchpadPinchNeverReachesThePageWhileScrollingDoes) {
  send(GDK_TOUCHPAD_PINCH);
  send(GDK_SCROLL);
  send(GDK_TOUCHPAD_PINCH);
  EXPECT_EQ(seen_, (std::vector<std::string>{"scroll"}));
}

// Traced: finger 1 starts first, so only its begin, update and end pass, and all of finger 2's
// events are dropped. Once both fingers have ended, finger 2 leads the next gesture and passes.
TEST_F(PinchHold, OnlyTheFirstFingerOfATouchGestureReachesThePage) {
  send(GDK_TOUCH_BEGIN, 1);
  send(GDK_TOUCH_BEGIN, 2);
  send(GDK_TOUCH_UPDATE, 2);
  send(GDK_TOUCH_UPDATE, 1);
  send(GDK_TOUCH_END, 1);
  send(GDK_TOUCH_END, 2);
  // A new gesture starts afresh with whichever finger comes first.
  send(GDK_TOUCH_BEGIN, 2);
  send(GDK_TOUCH_END, 2);
  EXPECT_EQ(seen_, (std::vector<std::string>{"begin 1", "update 1", "end 1", "begin 2", "end 2"}));
}

// Neither call may act on a label or on null. The absence of the "pm-zoom-held" data on the label
// shows the zoom call left no mark on it.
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

// gtest consumes its own flags before GTK parses argv. Without a display, the test exits with code
// 1 and a hint instead of failing inside GTK.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
