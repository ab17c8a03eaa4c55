/*
 * Tests parse_launch_options and autostart_entry. parse_launch_options sets the --hidden,
 * --automation and --gpu flags and keeps URL-like arguments in their given order. autostart_entry
 * writes a desktop entry whose Exec line quotes every argument.
 */
#include <gtest/gtest.h>

#include "framework/launch_options.hpp"
#include "framework/plugins/autostart_entry.hpp"

using namespace pelimo::framework;

TEST(LaunchOptions, FlagsAndUrlsAreRecognised) {
  const char* args[] = {"--hidden",
                        "pelimo://mail/inbox",
                        "mailto:a@example.com?subject=Hi%20there",
                        "--automation",
                        "plain-word",
                        "--unknown",
                        "https://example.com/x",
                        "--gpu"};
  // The plain word and the unknown flag are dropped without error; neither shows up among the
  // urls.
  const LaunchOptions options = parse_launch_options(args);
  EXPECT_TRUE(options.hidden);
  EXPECT_TRUE(options.automation);
  EXPECT_TRUE(options.gpu);
  EXPECT_EQ(options.urls, (std::vector<std::string>{"pelimo://mail/inbox", "mailto:a@example.com?subject=Hi%20there",
                                                    "https://example.com/x"}));
}

TEST(LaunchOptions, NothingMeansAVisibleWindowAndNoUrls) {
  // An empty argument list leaves every flag false and no urls.
  const LaunchOptions options = parse_launch_options({});
  EXPECT_FALSE(options.hidden);
  EXPECT_FALSE(options.automation);
  EXPECT_FALSE(options.gpu);
  EXPECT_TRUE(options.urls.empty());
}

TEST(AutostartEntry, RunsTheExecutableHiddenWithSafeQuoting) {
  // The path holds a space, a double quote and a dollar sign so that all three quoting rules are
  // exercised at once.
  const std::string entry = autostart_entry("Pelimo", "/opt/My Apps/pe\"li$mo", {"--hidden"});
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Pelimo\n"), std::string::npos);
  // Read without the C++ escapes, the line is Exec="/opt/My Apps/pe\\"li\\$mo" "--hidden". Each
  // argument is wrapped in double quotes, and both the quote and the dollar are preceded by two
  // backslashes.
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/pe\\\\\"li\\\\$mo\" \"--hidden\"\n"), std::string::npos) << entry;
}

TEST(AutostartEntry, ANameCannotInjectLines) {
  const std::string entry = autostart_entry("Pelimo\nExec=evil", "/usr/bin/pelimo", {});
  // A newline in the name must not start a line of its own, so no Exec key can be added through
  // the name.
  EXPECT_EQ(entry.find("\nExec=evil"), std::string::npos);
}
