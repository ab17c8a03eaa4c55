/*
 * Checks the shell's grant table from several sides. Shell commands are allowed in every window,
 * plugin operations in "main" only, every granted plugin operation must fit a fixed access table,
 * a list of operations is refused everywhere, and a grant matches its window label exactly.
 * shell_table() builds the table the same way for each test, and the access table is a static set
 * checked by exact name or by group prefix.
 */
#include "framework/bridge/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "shell/commands.hpp"
#include "shell/config.hpp"

using pelimo::framework::CapabilityTable;
namespace shell = pelimo::shell;

namespace {

// Reproduces the shell's own setup: each name in kShellCommands is allowed everywhere, then
// grant_capabilities adds the rest. "settings" and "other" stand for any window that is not
// "main".
CapabilityTable shell_table() {
  CapabilityTable table;
  for (auto name : shell::kShellCommands) table.allow_everywhere(std::string(name));
  shell::grant_capabilities(table);
  return table;
}

}  // namespace

TEST(Capabilities, ShellCommandsAreGrantedToEveryWindow) {
  const CapabilityTable table = shell_table();
  for (auto name : shell::kShellCommands) {
    EXPECT_TRUE(table.allows("main", name)) << name;
    EXPECT_TRUE(table.allows("settings", name)) << name;
  }
}

// Every granted plugin operation must pass for "main" and fail for another label.
TEST(Capabilities, PluginOperationsAreGrantedToTheMainWindowOnly) {
  const CapabilityTable table = shell_table();
  for (const auto& name : shell::granted_plugin_operations()) {
    EXPECT_TRUE(table.allows("main", name)) << name;
    EXPECT_FALSE(table.allows("other", name)) << name;
  }
}

// The access table the shell answers to, operation by operation, in the framework's names. The
// menu, tray, image, path and resource groups are granted as the framework's default sets, so any
// operation of those plug-ins fits.
const std::set<std::string, std::less<>>& access_table() {
  // Built once on first use. std::less<> makes the set transparent, so contains() can take a
  // string_view without building a std::string.
  static const std::set<std::string, std::less<>> table{
      // application information
      "plugin:app|name",
      "plugin:app|version",
      "plugin:app|identifier",
      "plugin:app|framework_version",
      "plugin:app|bundle_type",
      "plugin:app|supports_multiple_windows",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      // events
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:event|emit_to",
      // window
      "plugin:window|get_all_windows",
      "plugin:window|scale_factor",
      "plugin:window|inner_position",
      "plugin:window|outer_position",
      "plugin:window|inner_size",
      "plugin:window|outer_size",
      "plugin:window|title",
      "plugin:window|theme",
      "plugin:window|activity_name",
      "plugin:window|scene_identifier",
      "plugin:window|current_monitor",
      "plugin:window|primary_monitor",
      "plugin:window|available_monitors",
      "plugin:window|monitor_from_point",
      "plugin:window|cursor_position",
      "plugin:window|is_fullscreen",
      "plugin:window|is_minimized",
      "plugin:window|is_maximized",
      "plugin:window|is_focused",
      "plugin:window|is_decorated",
      "plugin:window|is_resizable",
      "plugin:window|is_maximizable",
      "plugin:window|is_minimizable",
      "plugin:window|is_closable",
      "plugin:window|is_visible",
      "plugin:window|is_enabled",
      "plugin:window|is_always_on_top",
      "plugin:window|show",
      "plugin:window|hide",
      "plugin:window|set_focus",
      "plugin:window|unminimize",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
      "plugin:window|internal_toggle_maximize",
      // web view
      "plugin:webview|get_all_webviews",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:webview|internal_toggle_devtools",
      // start at login
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
      // deep links
      "plugin:deep-link|get_current",
      // dialogs
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      // file system (within the scope)
      "plugin:fs|exists",
      "plugin:fs|mkdir",
      "plugin:fs|open",
      "plugin:fs|read_dir",
      "plugin:fs|read_file",
      "plugin:fs|read_text_file",
      "plugin:fs|read_text_file_lines",
      "plugin:fs|read_text_file_lines_next",
      "plugin:fs|write",
      "plugin:fs|write_file",
      // opener (within the URL scope)
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // process
      "plugin:process|restart",
      // updater
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
  };
  return table;
}

// Group prefixes are tried first, then the exact set. For example "plugin:tray|new" passes by
// prefix, while "plugin:fs|remove" matches neither and fails.
bool in_access_table(std::string_view operation) {
  for (const char* group : {"plugin:menu|", "plugin:tray|", "plugin:image|", "plugin:path|", "plugin:resources|"}) {
    if (operation.starts_with(group)) return true;
  }
  return access_table().contains(operation);
}

// Any operation the shell grants that is neither in the set nor under a listed group fails here
// and is named in the output.
TEST(Capabilities, NothingIsGrantedBeyondTheAccessTable) {
  for (const auto& name : shell::granted_plugin_operations()) EXPECT_TRUE(in_access_table(name)) << name;
}

class RefusedOperations : public testing::TestWithParam<const char*> {};

// Each refused name is checked for "main", which holds the plugin grants, and for a window that
// holds none.
TEST_P(RefusedOperations, AreNotGrantedToAnyWindow) {
  const CapabilityTable table = shell_table();
  EXPECT_FALSE(table.allows("main", GetParam()));
  EXPECT_FALSE(table.allows("other", GetParam()));
}

// What the framework could offer but the page must never reach, and near-miss spellings.
INSTANTIATE_TEST_SUITE_P(OutsideTheGrantedSet, RefusedOperations,
                         testing::Values("plugin:app|set_app_theme", "plugin:app|set_dock_visibility",
                                         "plugin:app|app_show", "plugin:app|app_hide", "plugin:app|default_window_icon",
                                         "plugin:webview|clear_all_browsing_data", "plugin:app|remove_data_store",
                                         "plugin:window|close", "plugin:window|destroy", "plugin:window|set_title",
                                         "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|copy_file",
                                         "plugin:shell|execute", "plugin:opener|open_path", "plugin:dialog|ask",
                                         "plugin:dialog|confirm", "plugin:fs|write_text_file", "SHOW_MAIN_WINDOW",
                                         "show_main_window ", "plugin:fs|exists|x", ""));

// "mainx" and the empty label must not match a grant for "main", so matching is by whole label and
// not by prefix.
TEST(Capabilities, AGrantForOneWindowDoesNotLeakToAnother) {
  CapabilityTable table;
  table.allow_for("main", "plugin:x|y");
  EXPECT_TRUE(table.allows("main", "plugin:x|y"));
  EXPECT_FALSE(table.allows("mainx", "plugin:x|y"));
  EXPECT_FALSE(table.allows("", "plugin:x|y"));
}
