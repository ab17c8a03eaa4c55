// plugin:deep-link: the URLs the application was started with, and later deliveries as events.
#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

void register_deep_link_plugin(Application& app) {
  app.bridge().add(sync_command("plugin:deep-link|get_current", {}, [&app](const Invocation&) {
    const auto& urls = app.launch().urls;
    return Answer(urls.empty() ? json::null() : json::strings(urls));
  }));
}

void deliver_deep_links(Application& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto payload = json::strings(urls);
  app.bridge().emit("deep-link://new-url", payload.get());
}

}  // namespace pelimo::framework
