// plugin:deep-link: the URLs the application was started with, and later deliveries as events.
// A page hears each link once: the launch's links and those that came while no page listened (the
// page was gone or still starting) wait for the next page's `get_current`, which takes them.
#include <cstddef>
#include <utility>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

// Links no page has taken yet (main thread only); a flood of launches keeps the latest few.
constexpr std::size_t kMaxWaiting = 16;

std::vector<std::string>& waiting() {
  static std::vector<std::string> links;
  return links;
}

}  // namespace

void register_deep_link_plugin(Application& app) {
  waiting() = app.launch().urls;
  app.bridge().add(sync_command("plugin:deep-link|get_current", {}, [](const Invocation&) {
    std::vector<std::string> links = std::exchange(waiting(), {});
    return Answer(links.empty() ? json::null() : json::strings(links));
  }));
}

void deliver_deep_links(Application& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto payload = json::strings(urls);
  if (app.bridge().emit("deep-link://new-url", payload.get())) return;
  auto& links = waiting();
  links.insert(links.end(), urls.begin(), urls.end());
  if (links.size() > kMaxWaiting) links.erase(links.begin(), links.end() - kMaxWaiting);
}

}  // namespace pelimo::framework
