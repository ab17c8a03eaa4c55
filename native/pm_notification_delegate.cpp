/*
 * Keeps, for each number the server gave a posted notification, the info a click on it resolves
 * to, and turns a default-action click into a link for the installed callback. All state sits
 * behind one mutex, and both callbacks run with it held. Numbers are remembered in posting order,
 * and the oldest are dropped past kRememberedNotifications. An activation token is held only for
 * the next action_invoked, and a link produced before install is parked until install hands it
 * over.
 */
#include "pm_notification_delegate.hpp"

#include <algorithm>
#include <utility>

namespace pelimo::native {

PMNotificationDelegate& PMNotificationDelegate::shared() {
  static PMNotificationDelegate delegate;
  return delegate;
}

void PMNotificationDelegate::install(PMNotificationLinkCallback callback) {
  const std::lock_guard guard(lock_);
  callback_ = callback;
  if (callback_ != nullptr && pending_native_link_) {
    std::string link = std::move(*pending_native_link_);
    pending_native_link_.reset();
    callback_(link.c_str());
  }
}

void PMNotificationDelegate::install_activation(PMNotificationActivationCallback callback) {
  const std::lock_guard guard(lock_);
  activation_callback_ = callback;
}

bool PMNotificationDelegate::installed() const {
  const std::lock_guard guard(lock_);
  return callback_ != nullptr;
}

void PMNotificationDelegate::posted(std::uint32_t id, NotificationUserInfo info) {
  const std::lock_guard guard(lock_);
  // insert_or_assign reports true only for a new number, so a reposted number keeps its old place
  // in the order and is never queued twice.
  if (posted_.insert_or_assign(id, std::move(info)).second) posted_order_.push_back(id);
  while (posted_order_.size() > kRememberedNotifications) {
    posted_.erase(posted_order_.front());
    posted_order_.pop_front();
  }
}

bool PMNotificationDelegate::knows(std::uint32_t id) const {
  const std::lock_guard guard(lock_);
  return posted_.find(id) != posted_.end();
}

void PMNotificationDelegate::activation_token(std::uint32_t id, std::string_view token) {
  const std::lock_guard guard(lock_);
  if (token.empty() || posted_.find(id) == posted_.end()) return;
  activation_token_.emplace(id, std::string(token));
}

void PMNotificationDelegate::action_invoked(std::uint32_t id, std::string_view action) {
  const std::lock_guard guard(lock_);
  std::optional<std::string> token;
  // The held token is consumed or discarded by every action: a token for number 7 followed by an
  // action on number 8 is dropped, not kept for later.
  if (activation_token_ && activation_token_->first == id) token = std::move(activation_token_->second);
  activation_token_.reset();
  if (action != "default") return;
  const auto found = posted_.find(id);
  if (found == posted_.end()) return;
  auto link = notification_link(found->second);
  if (!link) return;
  if (token && activation_callback_ != nullptr) activation_callback_(token->c_str());
  deliver_locked(std::move(*link));
}

void PMNotificationDelegate::closed(std::uint32_t id) {
  const std::lock_guard guard(lock_);
  if (posted_.erase(id) == 0) return;
  posted_order_.erase(std::remove(posted_order_.begin(), posted_order_.end(), id), posted_order_.end());
}

void PMNotificationDelegate::forget_all() {
  const std::lock_guard guard(lock_);
  posted_.clear();
  posted_order_.clear();
}

void PMNotificationDelegate::deliver_locked(std::string link) {
  if (callback_ != nullptr) {
    callback_(link.c_str());
  } else {
    // Only the latest undelivered link is kept; a second click before install overwrites the
    // first.
    pending_native_link_ = std::move(link);
  }
}

}  // namespace pelimo::native
