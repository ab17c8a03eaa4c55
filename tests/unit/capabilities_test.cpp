#include "framework/bridge/capabilities.hpp"

#include <gtest/gtest.h>

#include "shell/commands.hpp"
#include "shell/config.hpp"

using pelimo::framework::CapabilityTable;
namespace shell = pelimo::shell;

namespace {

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

TEST(Capabilities, PluginOperationsAreGrantedToTheMainWindowOnly) {
  const CapabilityTable table = shell_table();
  for (const auto& name : shell::granted_plugin_operations()) {
    EXPECT_TRUE(table.allows("main", name)) << name;
    EXPECT_FALSE(table.allows("other", name)) << name;
  }
}

class RefusedOperations : public testing::TestWithParam<const char*> {};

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
                                         "plugin:shell|execute", "plugin:opener|open_path", "SHOW_MAIN_WINDOW",
                                         "show_main_window ", "plugin:fs|exists|x", ""));

TEST(Capabilities, AGrantForOneWindowDoesNotLeakToAnother) {
  CapabilityTable table;
  table.allow_for("main", "plugin:x|y");
  EXPECT_TRUE(table.allows("main", "plugin:x|y"));
  EXPECT_FALSE(table.allows("mainx", "plugin:x|y"));
  EXPECT_FALSE(table.allows("", "plugin:x|y"));
}
