/*
 * Implements the two records. Each method holds only its own record's mutex, so any thread may
 * call it.
 */
#include "shell/state.hpp"

#include <utility>

namespace pelimo::shell {

bool DesktopPrefs::close_to_tray() const {
  std::lock_guard lock(mutex_);
  return close_to_tray_;
}

void DesktopPrefs::set_close_to_tray(bool value) {
  std::lock_guard lock(mutex_);
  close_to_tray_ = value;
}

void PendingLink::store(std::string link) {
  std::lock_guard lock(mutex_);
  link_ = std::move(link);
}

// Exchange empties the slot, so a stored link is taken at most once.
std::optional<std::string> PendingLink::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(link_, std::nullopt);
}

}  // namespace pelimo::shell
