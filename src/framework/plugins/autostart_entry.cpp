#include "framework/plugins/autostart_entry.hpp"

#include <glib.h>

#include "framework/glib_ptr.hpp"

namespace pelimo::framework {
namespace {

// Desktop entry Exec quoting: double quotes around the argument, with `"`, `` ` ``, `$` and `\`
// escaped by a backslash; then every backslash doubled again because the value is a string.
std::string exec_quote(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string single_line(const std::string& text) {
  std::string line;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

}  // namespace

std::string autostart_entry_path(const std::string& app_id) {
  GCharPtr path(g_build_filename(g_get_user_config_dir(), "autostart", (app_id + ".desktop").c_str(), nullptr));
  return path.get();
}

std::string autostart_entry(const std::string& name, const std::string& executable,
                            const std::vector<std::string>& args) {
  std::string exec = exec_quote(executable);
  for (const auto& arg : args) exec += " " + exec_quote(arg);
  return "[Desktop Entry]\nType=Application\nName=" + single_line(name) + "\nExec=" + single_line(exec) +
         "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
}

}  // namespace pelimo::framework
