// The application while its page is gone: once the window has been hidden for a while (ten minutes,
// or `PELIMO_HIDDEN_PAGE_SECONDS`) the page's web process ends, and the shell keeps what must keep
// working: the realtime connection with the session the page hands over when asked right before it
// ends ("hidden-page:hand-over"; a page that does not listen ends at once), new-mail
// notifications by the page's rules and texts, and the launcher badge. Showing the window starts a
// new page and drops the session.
#pragma once

#include "framework/result.hpp"

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

/** The command the page hands its session over with, allowed to the main window only. */
inline constexpr const char* kHandOverSession = "hand_over_session";

/** The default wait, in seconds, between hiding the window and ending its page. */
inline constexpr unsigned kHiddenPageSeconds = 600;

/** Registers `hand_over_session`. */
void register_hidden_page_commands(framework::Application& app);

/** Starts ending the main window's page while it is hidden (setup step). */
void init_hidden_page(framework::Application& app);

}  // namespace pelimo::shell
