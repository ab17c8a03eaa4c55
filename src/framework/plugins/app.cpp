// plugin:app: what the application is.
#include <webkit2/webkit2.h>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

void register_app_plugin(Application& app) {
  Bridge& bridge = app.bridge();
  const AppConfig& config = app.config();
  auto constant = [&bridge](const char* name, std::function<json::NodePtr()> value) {
    bridge.add(sync_command(name, {}, [value](const Invocation&) -> Answer { return value(); }));
  };
  constant("plugin:app|name", [name = config.name] { return json::string(name); });
  constant("plugin:app|version", [version = config.version] { return json::string(version); });
  constant("plugin:app|identifier", [id = config.id] { return json::string(id); });
  constant("plugin:app|framework_version", [] {
    return json::string(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                        "." + std::to_string(webkit_get_micro_version()));
  });
  // Installed from a distribution package or a build tree: there is no bundle format to report.
  constant("plugin:app|bundle_type", [] { return json::null(); });
  constant("plugin:app|supports_multiple_windows", [] { return json::boolean(false); });
}

}  // namespace pelimo::framework
