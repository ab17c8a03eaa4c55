/*
 * Checks notification text before it reaches the poster, which takes C strings. Any NUL byte in a
 * field is reported with its position, and an empty action label falls back to
 * kDefaultActionLabel. The link check is a separate call: the link must be a path under /mail/, at
 * most kMaxLinkBytes, and hold no NUL, newline or carriage return.
 */
#include "notifications/link_notification.hpp"

namespace pelimo::notifications {

bool is_valid_notification_link(std::string_view url) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // stop at it.
  return url.starts_with("/mail/") && url.size() <= kMaxLinkBytes &&
         url.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

std::optional<std::string> nul_byte_error(std::string_view text) {
  const auto position = text.find('\0');
  if (position == std::string_view::npos) return std::nullopt;
  return "nul byte found in provided data at position: " + std::to_string(position);
}

std::optional<std::string> post_link_notification(const std::string& title, const std::string& body,
                                                  const std::string& url, const std::string& action_label,
                                                  const NotificationPoster& post) {
  for (const std::string* text : {&title, &body, &url, &action_label}) {
    if (auto error = nul_byte_error(*text)) return error;
  }
  const std::string label = action_label.empty() ? std::string(kDefaultActionLabel) : action_label;
  if (!post(title.c_str(), body.c_str(), url.c_str(), label.c_str())) return std::string(kNotDeliveredError);
  return std::nullopt;
}

}  // namespace pelimo::notifications
