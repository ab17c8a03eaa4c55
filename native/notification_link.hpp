// What a posted notification remembers, and the in-app link a click on it leads to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelimo::native {

/// The notification's user information: the shell's own notifications carry `url`; a
/// notification that knows only its message carries `id` (and perhaps `folderId`).
struct NotificationUserInfo {
  std::optional<std::string> url{};
  std::optional<std::string> id{};
  std::optional<std::string> folder_id{};
};

/// Percent-encodes every byte except A-Z, a-z, 0-9, "-" and "_" (upper-case hex digits).
std::string percent_encode_path_segment(std::string_view text);

/// The link a click leads to: `url` when present, else "/mail/<folder>/<id>" with the folder
/// defaulting to "inbox"; nothing when the notification carries neither.
std::optional<std::string> notification_link(const NotificationUserInfo& info);

}  // namespace pelimo::native
