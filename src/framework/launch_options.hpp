// What a launch asks for: flags and the URLs (deep links) given on the command line.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace pelimo::framework {

/** The flag the D-Bus service file starts the executable with: the desktop wants one of the
 *  application's actions (a notification click) and delivers it over the bus. */
inline constexpr const char* kServiceFlag = "--gapplication-service";

struct LaunchOptions {
  bool hidden = false;      // "--hidden": start with the window hidden (start at login)
  bool automation = false;  // "--automation": started by WebKitWebDriver
  bool gpu = false;         // "--gpu": composite on the GPU (machines with one that pays; see web_context.hpp)
  std::vector<std::string> urls;
};

/** Parses the arguments after the program name. Anything with a URI scheme is a URL; other
 *  arguments are ignored, so a desktop environment's extra arguments never stop a launch. */
LaunchOptions parse_launch_options(std::span<const char* const> args);

/** The arguments (after the program name) of a fresh start that replaces this process: the
 *  launch's URLs were delivered already and its "--hidden" and "--automation" belonged to that
 *  launch; "--hidden" is added when the window was hidden at the restart. */
std::vector<std::string> restart_arguments(std::span<const char* const> args, bool hidden);

}  // namespace pelimo::framework
