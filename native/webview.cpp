#include "native/webview.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <mutex>

namespace {

// The download items save to the downloads folder without asking, past the save dialog; the page
// offers its own way to save attachments.
constexpr std::array<WebKitContextMenuAction, 10> kRemoved{
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

bool removed(WebKitContextMenuItem* item) {
  const auto action = webkit_context_menu_item_get_stock_action(item);
  for (auto candidate : kRemoved) {
    if (action == candidate) return true;
  }
  return false;
}

void hold_zoom(WebKitWebView* view) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// The touch sequence that may reach the page; later fingers of the same gesture do not.
constexpr const char* kFirstTouch = "pm-first-touch";

// A touchpad pinch, or two fingers on a touch screen, scale the page inside the engine (its page
// scale, which the zoom level above does not cover), and the UI is laid out for 1.0. A pinch never
// reaches the engine; on a touch screen only the first finger does, so two fingers scroll as one.
gboolean hold_pinch(GtkWidget* widget, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_TOUCHPAD_PINCH) return TRUE;
  if (type != GDK_TOUCH_BEGIN && type != GDK_TOUCH_UPDATE && type != GDK_TOUCH_END && type != GDK_TOUCH_CANCEL) {
    return FALSE;
  }
  GdkEventSequence* sequence = gdk_event_get_event_sequence(event);
  auto* first = static_cast<GdkEventSequence*>(g_object_get_data(G_OBJECT(widget), kFirstTouch));
  if (first == nullptr && type == GDK_TOUCH_BEGIN) {
    g_object_set_data(G_OBJECT(widget), kFirstTouch, sequence);
    return FALSE;
  }
  if (sequence != first) return TRUE;
  if (type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL) g_object_set_data(G_OBJECT(widget), kFirstTouch, nullptr);
  return FALSE;
}

gboolean filtered_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                               WebKitHitTestResult* hit) {
  gboolean handled = FALSE;
  GValue params[4] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
  g_value_init(&params[0], WEBKIT_TYPE_WEB_VIEW);
  g_value_set_object(&params[0], view);
  g_value_init(&params[1], WEBKIT_TYPE_CONTEXT_MENU);
  g_value_set_object(&params[1], menu);
  g_value_init(&params[2], GDK_TYPE_EVENT);
  g_value_set_boxed(&params[2], event);
  g_value_init(&params[3], WEBKIT_TYPE_HIT_TEST_RESULT);
  g_value_set_object(&params[3], hit);
  GValue result = G_VALUE_INIT;
  g_value_init(&result, G_TYPE_BOOLEAN);
  g_signal_chain_from_overridden(params, &result);
  handled = g_value_get_boolean(&result);
  for (auto& param : params) g_value_unset(&param);
  g_value_unset(&result);
  if (!handled) pm_webview_filter_context_menu(menu);
  return handled;
}

}  // namespace

extern "C" {

void pm_webview_disable_page_zoom(GtkWidget* widget) {
  if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return;
  auto* view = WEBKIT_WEB_VIEW(widget);
  hold_zoom(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  // Hold the level: whatever changes it (a key binding, a gesture, a restored session) is undone.
  static constexpr const char* kHeld = "pm-zoom-held";
  if (!g_object_get_data(G_OBJECT(view), kHeld)) {
    g_object_set_data(G_OBJECT(view), kHeld, GINT_TO_POINTER(1));
    g_signal_connect(view, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) { hold_zoom(v); }), nullptr);
    g_signal_connect(view, "event", G_CALLBACK(hold_pinch), nullptr);
  }
}

void pm_webview_install_menu_filter(GtkWidget* widget) {
  if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return;
  // Overriding the class handler covers every web view of the process, so it happens once.
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_signal_override_class_handler("context-menu", WEBKIT_TYPE_WEB_VIEW, G_CALLBACK(filtered_context_menu));
  });
}

void pm_webview_filter_context_menu(WebKitContextMenu* menu) {
  g_return_if_fail(WEBKIT_IS_CONTEXT_MENU(menu));
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (removed(item)) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  while (webkit_context_menu_get_n_items(menu) > 0 &&
         webkit_context_menu_item_is_separator(webkit_context_menu_first(menu))) {
    webkit_context_menu_remove(menu, webkit_context_menu_first(menu));
  }
  while (webkit_context_menu_get_n_items(menu) > 0 &&
         webkit_context_menu_item_is_separator(webkit_context_menu_last(menu))) {
    webkit_context_menu_remove(menu, webkit_context_menu_last(menu));
  }
}
}
