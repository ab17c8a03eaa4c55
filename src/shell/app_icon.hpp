// The application's icon on every window it builds (and, through the default list, the tray's image).
#pragma once

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

/** The sizes compiled into the executable, the same the installed icon theme entries have. */
inline constexpr int kWindowIconSizes[] = {32, 128, 256};

/** Sets the compiled-in icons on every window the application opens from now on, and as the
 *  default list that dialogs and the tray take theirs from. Call before the loop runs. */
void install_window_icons(framework::Application& app);

}  // namespace pelimo::shell
