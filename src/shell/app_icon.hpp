// The application's icon as the default icon of its windows (and the tray's image).
#pragma once

namespace pelimo::shell {

/** Sets the icons compiled into the executable as every window's default icon. */
void install_default_window_icon();

}  // namespace pelimo::shell
