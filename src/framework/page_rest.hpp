// Ending a hidden window's page: after the window has stayed hidden for a while its web process is
// ended, which gives back everything the engine holds for it; showing the window starts a new page.
#pragma once

#include <functional>
#include <string>

namespace pelimo::framework {

class Application;
class Window;

struct PageRestHooks {
  /** The window has stayed hidden long enough: call `end` once the page may go (at once, or after
   *  it has handed over what must outlive it). A window shown meanwhile keeps its page. */
  std::function<void(std::function<void()> end)> ending;
  /** The page and its web process are gone. */
  std::function<void()> ended;
  /** The window was shown; `restarted`: a new page is starting in place of an ended one. */
  std::function<void(bool restarted)> shown;
};

/**
 * Ends `window`'s page once the window has been hidden for `delay_ms` (its listeners are forgotten,
 * so events find nobody), and loads `start_url` when the window is shown again.
 */
void end_page_when_hidden(Application& app, Window& window, unsigned delay_ms, std::string start_url,
                          PageRestHooks hooks);

}  // namespace pelimo::framework
