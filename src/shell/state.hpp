// The shell's managed state: two records, each behind its own lock. No code holds both locks.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace pelimo::shell {

/** The desktop preferences the page sets. */
class DesktopPrefs {
 public:
  bool close_to_tray() const;
  void set_close_to_tray(bool value);

 private:
  mutable std::mutex mutex_;
  bool close_to_tray_ = true;
};

/** The in-app link of the last clicked notification, until the page takes it. */
class PendingLink {
 public:
  /** Keeps the link, replacing one that was not taken yet. */
  void store(std::string link);
  /** Takes the link out: the slot is empty afterwards. */
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
};

struct ManagedState {
  DesktopPrefs prefs;
  PendingLink pending_link;
};

}  // namespace pelimo::shell
