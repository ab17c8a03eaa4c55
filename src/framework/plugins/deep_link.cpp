// plugin:deep-link: the URLs the application was started with, and later deliveries as events.
// Links that came while no page listened (the page was gone or still starting) wait for the next
// page's `get_current`, which takes them; the launch's own links are answered until a page has
// ended, so that a page started in its place does not open them again.
#include <cstddef>
#include <utility>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

// A flood of launches keeps the latest few.
constexpr std::size_t kMaxWaiting = 16;

// Main thread only.
struct Links {
  std::vector<std::string> launch;
  std::vector<std::string> waiting;
};

Links& links() {
  static Links instance;
  return instance;
}

}  // namespace

void register_deep_link_plugin(Application& app) {
  links().launch = app.launch().urls;
  app.bridge().add(sync_command("plugin:deep-link|get_current", {}, [](const Invocation&) {
    std::vector<std::string> answer = links().launch;
    for (auto& link : std::exchange(links().waiting, {})) answer.push_back(std::move(link));
    return Answer(answer.empty() ? json::null() : json::strings(answer));
  }));
}

void deliver_deep_links(Application& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto payload = json::strings(urls);
  if (app.bridge().emit("deep-link://new-url", payload.get())) return;
  auto& waiting = links().waiting;
  waiting.insert(waiting.end(), urls.begin(), urls.end());
  if (waiting.size() > kMaxWaiting) waiting.erase(waiting.begin(), waiting.end() - kMaxWaiting);
}

void forget_launch_links() {
  links().launch.clear();
}

}  // namespace pelimo::framework
