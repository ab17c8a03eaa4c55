// WebKitGTK adjustments that make the web view behave like a native window rather than a browser.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitContextMenu WebKitContextMenu;

extern "C" {

/** For a WebKit web view: page zoom set to 1.0 and held there, pinch gestures (touchpad, or a
 *  second finger on a touch screen) kept from the page. Any other widget: nothing. */
void pm_webview_disable_page_zoom(GtkWidget* view);

/** For a WebKit web view: installs the context-menu filter on the web view class, once per process.
 *  Any other widget: nothing. */
void pm_webview_install_menu_filter(GtkWidget* view);

/** The filter itself: drops Back, Forward, Reload (and Stop), Open Frame in New Window and Inspect
 *  Element, then any leading or trailing separators. */
void pm_webview_filter_context_menu(WebKitContextMenu* menu);
}
