// The XDG autostart entry that starts an executable at login.
#pragma once

#include <string>
#include <vector>

namespace pelimo::framework {

/** $XDG_CONFIG_HOME/autostart/<id>.desktop */
std::string autostart_entry_path(const std::string& app_id);

/** The desktop entry text; the Exec line quotes the executable and arguments as the desktop entry
 *  format requires, so paths with spaces or quotes survive. */
std::string autostart_entry(const std::string& name, const std::string& executable,
                            const std::vector<std::string>& args);

}  // namespace pelimo::framework
