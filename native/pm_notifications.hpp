// The native notification module: posts desktop notifications and reports clicks on them.
//
// On Linux it speaks to the session's org.freedesktop.Notifications server over D-Bus. The
// blocking functions (permission, send) wait for the server's answer and must only be called
// from worker threads; the link callback runs on the thread that called pm_notifications_init.
#pragma once

#include <stdbool.h>

/// The application action a click asks for, with the link as its string target, where the desktop
/// delivers clicks by activating the application (org.gtk.Notifications): the application exports
/// it on its bus name, and the bus starts the executable for it when no process runs.
#define PM_NOTIFICATIONS_OPEN_LINK_ACTION "open-link"

#ifdef __cplusplus
extern "C" {
#endif

/// Receives the in-app link of a clicked notification (NUL-terminated UTF-8, never NULL).
typedef void (*PMNotificationLinkCallback)(const char* link);

/// Receives the activation token a server sent with a click (NUL-terminated UTF-8, never NULL),
/// just before the link callback: the window the click brings forward is handed it first, so that
/// the desktop lets the window come to the front (xdg-activation, startup notification).
typedef void (*PMNotificationActivationCallback)(const char* token);

/// True when a notification server is on the session bus (running or activatable), or a shell
/// that shows notifications for applications (org.gtk.Notifications).
bool pm_notifications_available(void);

/// The name the notifications are sent under (default "Pelimo"). Call before pm_notifications_init.
void pm_notifications_set_app_name(const char* name);

/// Installs the click callback and starts listening for the server's answers. Call once, on
/// the main thread, after the application's identity is set. A click that arrived before is
/// delivered to the callback at once.
void pm_notifications_init(PMNotificationLinkCallback callback);

/// Installs the activation-token callback (main thread, before pm_notifications_init).
void pm_notifications_set_activation_callback(PMNotificationActivationCallback callback);

/// True when notifications can be shown: a server answers on the session bus. Blocks.
bool pm_notifications_permission(void);

/// Posts one notification whose click leads to `url`; servers that draw the default action as a
/// button label it `action_label`. True when the server accepted it. Blocks.
bool pm_notifications_send(const char* title, const char* body, const char* url, const char* action_label);

#ifdef __cplusplus
}
#endif
