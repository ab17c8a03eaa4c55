// The shell's end of a notification click: the native module calls it with the link.
#pragma once

extern "C" {
/// Keeps the link for the page, brings the main window forward and tells the page.
/// Callable from any thread; never throws.
void on_notification_link(const char* link);
/// Keeps the activation token of a click for the window it brings forward. Never throws.
void on_notification_activation_token(const char* token);
}
