/*
 * Builds the application's compiled-in settings from constants: identity and main window, the
 * plug-in operations the main window may call, the updater, the link opener and the file scope.
 * The grant list is built once and shared by reference, and grant_capabilities walks it to fill
 * the bridge's table. The file scope joins GLib's per-user config, data and cache directories with
 * the application id, plus a logs folder under data.
 */
#include "shell/config.hpp"

#include <glib.h>

#include "framework/glib_ptr.hpp"
#include "shell/followed_links.hpp"
#include "shell/lifecycle.hpp"

namespace pelimo::shell {

framework::AppConfig app_config(framework::AssetTable assets) {
  framework::AppConfig config;
  config.id = kAppId;
  config.name = kProductName;
  config.version = kVersion;
  config.origin = framework::AssetOrigin{kAssetScheme, kAssetHost};
  config.assets = assets;
  // The page opens at start_path on the asset origin set above; the window starts visible at
  // 1200×780 and cannot be shrunk below 720×480.
  config.main_window = framework::WindowConfig{
      .label = kMainWindow,
      .title = kProductName,
      .start_path = "/index.html",
      .width = 1200,
      .height = 780,
      .min_width = 720,
      .min_height = 480,
      .visible = true,
  };
  return config;
}

const std::vector<std::string>& granted_plugin_operations() {
  // A function-local static is built on the first call, thread-safely, and every later call
  // returns the same vector.
  static const std::vector<std::string> granted{
      "plugin:app|name",
      "plugin:app|version",
      "plugin:app|identifier",
      "plugin:app|framework_version",
      "plugin:app|bundle_type",
      "plugin:app|supports_multiple_windows",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:window|get_all_windows",
      "plugin:window|scale_factor",
      "plugin:window|inner_position",
      "plugin:window|outer_position",
      "plugin:window|inner_size",
      "plugin:window|outer_size",
      "plugin:window|title",
      "plugin:window|is_fullscreen",
      "plugin:window|is_minimized",
      "plugin:window|is_maximized",
      "plugin:window|is_focused",
      "plugin:window|is_visible",
      "plugin:window|show",
      "plugin:window|hide",
      "plugin:window|set_focus",
      "plugin:window|unminimize",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
      "plugin:window|internal_toggle_maximize",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
      "plugin:deep-link|get_current",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:fs|exists",
      "plugin:fs|mkdir",
      "plugin:fs|read_dir",
      "plugin:fs|read_file",
      "plugin:fs|read_text_file",
      "plugin:fs|write_file",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:process|restart",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
  };
  return granted;
}

void grant_capabilities(framework::CapabilityTable& table) {
  // Every listed operation is allowed for the main window's label alone; other windows get none of
  // them.
  for (const auto& operation : granted_plugin_operations()) table.allow_for(kMainWindow, operation);
}

framework::UpdaterConfig updater_config(std::string executable) {
  // Aggregate order matters: endpoint, signing key, current version, then the installed executable
  // path.
  return {kUpdateEndpoint, kUpdatePubkey, kVersion, std::move(executable)};
}

framework::OpenerScope opener_scope() {
  // Four link schemes are allowed, and followed_link decides for each followed URL whether the
  // page or the system receives it.
  return {{"mailto", "tel", "http", "https"}, followed_link};
}

namespace {
std::string join(const char* base, const char* child) {
  // g_build_filename inserts the separator, so "/home/u/.config" and the id become
  // "/home/u/.config/<id>"; GCharPtr frees the GLib string once it is copied out.
  GCharPtr path(g_build_filename(base, child, nullptr));
  return path.get();
}
}  // namespace

framework::FsScope fs_scope() {
  // Only the application's own folders: the page writes the user's files through the save
  // dialog's grants, never through a scope that would reach ~/.ssh or ~/.bashrc.
  const std::string data = join(g_get_user_data_dir(), kAppId);
  return framework::FsScope({
      {join(g_get_user_config_dir(), kAppId), true},
      {data, true},
      {join(g_get_user_cache_dir(), kAppId), true},
      {join(data.c_str(), "logs"), true},
  });
}

}  // namespace pelimo::shell
