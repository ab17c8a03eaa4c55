// This application's compiled-in configuration: identity, main window, origin, grants, scopes.
#pragma once

#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/plugins/fs_scope.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::shell {

inline constexpr const char* kProductName = "Pelimo";
inline constexpr const char* kAppId = PELIMO_APP_ID;
/** The version of this build; defined by the executable (src/shell/version.cpp), so a test build of
 *  another version is one more link, not another build. */
extern const char* const kVersion;
/** The update endpoint on the default service origin; the updater fills in the placeholders. */
inline constexpr const char* kUpdateEndpoint =
    PELIMO_SERVICE_ORIGIN "/api/v1/updates/{{target}}/{{arch}}/{{current_version}}";
/** The update-signing key (a build setting; empty in builds without updates). */
inline constexpr const char* kUpdatePubkey = PELIMO_UPDATE_PUBKEY;
/** The UI's own origin: app://pelimo. The service allows it for cross-origin requests. */
inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetHost = "pelimo";

framework::AppConfig app_config(framework::AssetTable assets);

/** The plug-in operations the page of the main window may call; everything else is refused. */
const std::vector<std::string>& granted_plugin_operations();
void grant_capabilities(framework::CapabilityTable& table);

framework::OpenerScope opener_scope();
/** The updater's configuration; `executable` is the running executable's installed path. */
framework::UpdaterConfig updater_config(std::string executable);
/** The application's own directories: what the page may read. */
framework::FsScope fs_scope();

}  // namespace pelimo::shell
