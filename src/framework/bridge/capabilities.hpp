// The capability table: the one place that says which commands a window's page may call.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace pelimo::framework {

class CapabilityTable {
 public:
  /** Grants a command to the page of every window. */
  void allow_everywhere(std::string command);
  /** Grants a command to the page of the window with this label only. */
  void allow_for(std::string window_label, std::string command);

  bool allows(std::string_view window_label, std::string_view command) const;

 private:
  std::set<std::string, std::less<>> everywhere_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> per_window_;
};

}  // namespace pelimo::framework
