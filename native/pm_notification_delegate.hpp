// The click side of notifications: which link each posted notification leads to, the shell's
// link callback, and a click that came before the callback was installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "notification_link.hpp"
#include "pm_notifications.hpp"

namespace pelimo::native {

class PMNotificationDelegate {
 public:
  /// A server that is restarted never reports the close of its old notifications, so only the
  /// most recent ones are remembered.
  static constexpr std::size_t kRememberedNotifications = 256;

  /// The one delegate of the process.
  static PMNotificationDelegate& shared();

  /// Installs the callback; a click that arrived before is handed to it now.
  void install(PMNotificationLinkCallback callback);
  void install_activation(PMNotificationActivationCallback callback);
  bool installed() const;

  /// Remembers what the notification the server numbered `id` leads to.
  void posted(std::uint32_t id, NotificationUserInfo info);

  /// The server's activation token for the coming action on notification `id` (it arrives just
  /// before ActionInvoked); handed over with that action's link.
  void activation_token(std::uint32_t id, std::string_view token);

  /// The user chose `action` on notification `id`. Only the default action (a click on the
  /// notification itself) leads anywhere; an unknown notification changes nothing.
  void action_invoked(std::uint32_t id, std::string_view action);

  /// Whether the notification the server numbered `id` is one this process posted and remembers.
  bool knows(std::uint32_t id) const;
  /// The notification went away (dismissed, expired or clicked): forget its link.
  void closed(std::uint32_t id);

  /// The server went away: its notification numbers mean nothing any more.
  void forget_all();

 private:
  void deliver_locked(std::string link);

  mutable std::mutex lock_;
  PMNotificationLinkCallback callback_ = nullptr;
  PMNotificationActivationCallback activation_callback_ = nullptr;
  // The token of the action about to arrive, for that notification only.
  std::optional<std::pair<std::uint32_t, std::string>> activation_token_;
  std::optional<std::string> pending_native_link_;
  std::unordered_map<std::uint32_t, NotificationUserInfo> posted_;
  std::deque<std::uint32_t> posted_order_;
};

}  // namespace pelimo::native
