/*
 * Decides whether a window's page may call a command. A command granted everywhere passes for any
 * label; otherwise it passes only if granted under that exact label. Grants only add, and nothing
 * revokes them.
 */
#include "framework/bridge/capabilities.hpp"

namespace pelimo::framework {

void CapabilityTable::allow_everywhere(std::string command) {
  everywhere_.insert(std::move(command));
}

void CapabilityTable::allow_for(std::string window_label, std::string command) {
  per_window_[std::move(window_label)].insert(std::move(command));
}

bool CapabilityTable::allows(std::string_view window_label, std::string_view command) const {
  if (everywhere_.contains(command)) return true;
  const auto window = per_window_.find(window_label);
  return window != per_window_.end() && window->second.contains(command);
}

}  // namespace pelimo::framework
