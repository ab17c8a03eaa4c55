// The framework's plug-ins. Each registers its `plugin:<group>|<operation>` commands on the bridge;
// which of them a page may call is the capability table's business, not theirs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugins/fs_scope.hpp"

namespace pelimo::framework {

class Application;

void register_app_plugin(Application& app);
void register_event_plugin(Application& app);
void register_window_plugin(Application& app);

/** Deep links: the URLs of the launch, and "deep-link://new-url" for each later delivery. */
void register_deep_link_plugin(Application& app);
void deliver_deep_links(Application& app, const std::vector<std::string>& urls);
/** The page that had the launch's links has ended: a page started in its place does not get them. */
void forget_launch_links();

/** Where a link the user followed out of the page goes, and as what. */
struct FollowedLink {
  enum class To {
    System,  // the desktop's default application for its scheme
    Page,    // the page, as a deep link ("deep-link://new-url")
  };
  To to = To::System;
  std::string url;
};
struct OpenerScope {
  std::vector<std::string> schemes;  // e.g. "mailto", "https"
  /** Decides each link within `schemes` that the user follows in the web view (the engine's own
   *  navigation, not `open_url`). Without it every such link goes to the system as it is. */
  std::function<FollowedLink(const std::string& url)> follow;
};
/** `reveal_item_in_dir` shows only a file the page saved during this run. */
void register_opener_plugin(Application& app, OpenerScope scope, std::shared_ptr<const SaveGrants> saved);
/** The save dialog grants each path it returns to one write. */
void register_dialog_plugin(Application& app, std::shared_ptr<SaveGrants> grants);
/** Reads inside `scope`; writes only to paths the save dialog granted. */
void register_fs_plugin(Application& app, FsScope scope, std::shared_ptr<SaveGrants> grants);
void register_process_plugin(Application& app);
struct UpdaterConfig {
  /** The update endpoint, with "{{target}}", "{{arch}}" and "{{current_version}}" to fill in. */
  std::string endpoint;
  /** The minisign public key file, base64-encoded; empty turns updates off. */
  std::string pubkey;
  std::string current_version;
  /** The running executable's installed path, resolved at start (before any update replaces it). */
  std::string executable;
};
void register_updater_plugin(Application& app, UpdaterConfig config);
/** Start at login: an XDG autostart entry running the executable with `args`. */
void register_autostart_plugin(Application& app, const std::vector<std::string>& args);

}  // namespace pelimo::framework
