// Where a link the user follows out of the page goes. The page's own links are opened by the UI
// itself; what reaches this rule is a click the web engine handled, in practice a link in a message
// body, written by a stranger.
#pragma once

#include <string>

#include "framework/plugins/plugins.hpp"

namespace pelimo::shell {

/** A mail link opens this application's composer (the page keeps only the fields it knows); a
 *  phone link goes to the system as the number alone; any other link goes to the system as it is. */
framework::FollowedLink followed_link(const std::string& url);

}  // namespace pelimo::shell
