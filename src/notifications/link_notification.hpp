// The checks and the posting behind `send_link_notification`, kept apart from the bridge so they
// can be exercised without a desktop.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelimo::notifications {

inline constexpr std::string_view kInvalidLinkError = "Invalid notification link";
inline constexpr std::string_view kNotDeliveredError = "Could not deliver notification";
inline constexpr std::size_t kMaxLinkBytes = 2048;
/// The button that opens the message when the page names none (the page sends its own language's).
inline constexpr std::string_view kDefaultActionLabel = "Open";

/// An in-app message link: starts with "/mail/", at most 2048 bytes, no NUL, CR or LF.
bool is_valid_notification_link(std::string_view url);

/// The error for a text the native module cannot take because it holds a NUL byte; names the
/// byte position of the first one. Nothing when the text has none.
std::optional<std::string> nul_byte_error(std::string_view text);

/// Posts one notification through the native module; true when the server accepted it.
using NotificationPoster =
    std::function<bool(const char* title, const char* body, const char* url, const char* action_label)>;

/// The blocking half of `send_link_notification`: refuses texts with NUL bytes (title, body, url,
/// action label in that order), then posts; an empty action label stands for the default one.
/// Returns the error text, or nothing when the notification is out.
std::optional<std::string> post_link_notification(const std::string& title, const std::string& body,
                                                  const std::string& url, const std::string& action_label,
                                                  const NotificationPoster& post);

}  // namespace pelimo::notifications
