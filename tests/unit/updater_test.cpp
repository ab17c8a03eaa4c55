// The updater's pure parts: the endpoint's reply, versions, the restart's arguments, and switching
// a package into a user-owned installation.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/launch_options.hpp"
#include "framework/updater/offer.hpp"
#include "framework/updater/package.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelimo::framework;

// Each of the three double-braced placeholders is replaced by the target, the architecture and the
// current version, in that order.
TEST(UpdateEndpoint, FillsEveryPlaceholder) {
  EXPECT_EQ(updater::fill_endpoint("https://s/api/v1/updates/{{target}}/{{arch}}/{{current_version}}", "linux",
                                   "x86_64", "1.0.0"),
            "https://s/api/v1/updates/linux/x86_64/1.0.0");
}

struct VersionCase {
  const char* a;
  const char* b;
  // The sign of the comparison, or nullopt when either version cannot be read.
  std::optional<int> order;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};
TEST_P(VersionOrder, ComparesNumerically) {
  EXPECT_EQ(updater::compare_versions(GetParam().a, GetParam().b), GetParam().order)
      << GetParam().a << " vs " << GetParam().b;
}
// Components compare as numbers, so 1.2.10 is newer than 1.2.9. A leading "v" is accepted, a
// pre-release sorts before its release, and anything after "+" is ignored. An empty string, a
// non-numeric part or an empty part such as "1..0" gives nullopt.
INSTANTIATE_TEST_SUITE_P(Cases, VersionOrder,
                         ::testing::Values(VersionCase{"1.0.1", "1.0.0", 1}, VersionCase{"1.0.0", "1.0.0", 0},
                                           VersionCase{"1.2.10", "1.2.9", 1}, VersionCase{"v2.0", "1.9.9", 1},
                                           VersionCase{"1.3.0-beta.1", "1.3.0", -1},
                                           VersionCase{"1.3.0", "1.3.0-beta.1", 1}, VersionCase{"0.9.9", "1.0.0", -1},
                                           VersionCase{"1.0.0+build.5", "1.0.0", 0},
                                           VersionCase{"", "1.0.0", std::nullopt},
                                           VersionCase{"1.x", "1.0.0", std::nullopt},
                                           VersionCase{"1..0", "1.0.0", std::nullopt}));

// The signature travels base64-encoded; read_offer hands back the decoded text compared below.
const char* kSignatureB64 = "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVTCnRydXN0ZWQgY29tbWVudDogeQpBQUFBCg==";

// A flat reply carries url and signature at the top level. A per-platform reply keys them by
// "target-arch", and only the linux-x86_64 entry is used, so the other platform's address never
// appears. raw_json keeps the whole reply text in both cases.
TEST(UpdateReply, FlatAndPerPlatformRepliesGiveTheSameOffer) {
  const std::string flat = std::string(R"({"version":"1.1.0","pub_date":"2026-12-01T00:00:00Z","notes":"Fixes",)") +
                           R"("url":"https://s/p.tar.gz","signature":")" + kSignatureB64 + R"("})";
  const std::string platforms =
      std::string(
          R"({"version":"1.1.0","notes":"Fixes","platforms":{"darwin-aarch64":{"url":"https://x","signature":"AA=="},)") +
      R"("linux-x86_64":{"url":"https://s/p.tar.gz","signature":")" + kSignatureB64 + R"("}}})";
  for (const auto& reply : {flat, platforms}) {
    auto offer = updater::read_offer(reply, "linux", "x86_64", "1.0.0");
    ASSERT_TRUE(offer.ok()) << offer.error().message;
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.1.0");
    EXPECT_EQ((*offer)->notes, "Fixes");
    EXPECT_EQ((*offer)->url, "https://s/p.tar.gz");
    EXPECT_EQ((*offer)->signature, "untrusted comment: x\nRUS\ntrusted comment: y\nAAAA\n");
    EXPECT_EQ((*offer)->raw_json, reply);
  }
}

// A version equal to or older than the current one is a successful read with no offer, not an
// error.
TEST(UpdateReply, AVersionThatIsNotNewerIsNoOffer) {
  for (const char* version : {"1.0.0", "0.9.0"}) {
    const std::string reply = std::string(R"({"version":")") + version + R"(","url":"https://s/p","signature":"AA=="})";
    auto offer = updater::read_offer(reply, "linux", "x86_64", "1.0.0");
    ASSERT_TRUE(offer.ok());
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

struct BadReply {
  const char* name;
  const char* reply;
  const char* error;
};
class UnusableReply : public ::testing::TestWithParam<BadReply> {};
TEST_P(UnusableReply, IsAnError) {
  auto offer = updater::read_offer(GetParam().reply, "linux", "x86_64", "1.0.0");
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error().message, GetParam().error);
}
// The name member becomes each case's test name through the lambda at the end. The cases cover
// text that is not a JSON object, a missing version, a reply lacking this platform, a file-scheme
// address and a missing signature.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableReply,
    ::testing::Values(BadReply{"not_json", "<html>", "the update service's reply is not a JSON object"},
                      BadReply{"no_version", R"({"url":"https://s"})", "the update service offers no valid version"},
                      BadReply{"other_platform_only", R"({"version":"2.0.0","platforms":{"darwin-aarch64":{}}})",
                               "the update offers no package for linux-x86_64"},
                      BadReply{"file_url", R"({"version":"2.0.0","url":"file:///etc/passwd","signature":"AA=="})",
                               "the update's package address is not a web address"},
                      BadReply{"no_signature", R"({"version":"2.0.0","url":"https://s/p"})",
                               "the update carries no signature"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
  const char* name;
  std::vector<const char*> args;
  // Whether the window is hidden at the moment of restart.
  bool hidden;
  std::vector<std::string> expected;
};
class RestartArguments : public ::testing::TestWithParam<RestartCase> {};
TEST_P(RestartArguments, KeepTheUsersIntentNotTheFirstLaunch) {
  EXPECT_EQ(restart_arguments(GetParam().args, GetParam().hidden), GetParam().expected);
}
// "--hidden" survives only while the window is still hidden, and is added when it was hidden by
// closing. Deep links, mailto addresses, the bus-service flag and "--automation" are dropped, and
// other arguments are kept in order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartArguments,
    ::testing::Values(
        RestartCase{"login_start_still_hidden", {"--hidden"}, true, {"--hidden"}},
        RestartCase{"login_start_opened_since", {"--hidden"}, false, {}},
        RestartCase{"deep_links_not_again", {"pelimo://mail/inbox/1", "mailto:a@b.c"}, false, {}},
        RestartCase{"hidden_by_closing", {}, true, {"--hidden"}},
        // Started by the bus for a notification click: a restart is an ordinary start.
        RestartCase{"bus_started_process", {"--gapplication-service"}, false, {}},
        RestartCase{"other_arguments_kept", {"--automation", "--some-flag", "plain"}, false, {"--some-flag", "plain"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A user-owned installation in a scratch folder and packages built the way a release builds them.
class Replacement : public pelimo::test_support::ScratchDirTest {
 public:
  Replacement() : ScratchDirTest("pelimo-update-test") {}

  // Builds a prefix holding the old executable, an icon the update replaces and an unrelated file
  // that must survive.
  void SetUp() override {
    ScratchDirTest::SetUp();
    // If mkdtemp failed, root is empty and nothing may be written.
    if (HasFatalFailure()) return;
    prefix = root / "prefix";
    write(prefix / "bin" / "pelimo", "#!/bin/sh\necho 1.0.0\n", fs::perms(0755));
    write(prefix / "share" / "icons" / "hicolor" / "32x32" / "apps" / "com.vesko.Pelimo.png", "old icon");
    write(prefix / "share" / "other-app.txt", "not ours");
  }

  // Sets the mode after writing, so the file ends with exactly the given permissions whatever the
  // umask did at creation.
  static void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    fs::permissions(path, mode);
  }
  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // Packs a tree into a .tar.gz and answers its bytes.
  std::vector<std::uint8_t> pack(const fs::path& tree) {
    const fs::path archive = root / "package.tar.gz";
    const std::string command = "tar -czf '" + archive.string() + "' -C '" + tree.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(archive, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // The desktop entry's Exec points at a build path, which installation must rewrite to the
  // installed prefix.
  fs::path new_build() {
    const fs::path tree = root / "build-1.1.0";
    write(tree / "bin" / "pelimo", "#!/bin/sh\necho 1.1.0\n", fs::perms(0755));
    write(tree / "share" / "icons" / "hicolor" / "32x32" / "apps" / "com.vesko.Pelimo.png", "new icon");
    write(tree / "lib" / "pelimo" / "web-extensions" / "memory-release.so", "new module");
    write(tree / "share" / "applications" / "com.vesko.Pelimo.desktop",
          "[Desktop Entry]\nName=Pelimo\nExec=/opt/build/bin/pelimo %U\nIcon=com.vesko.Pelimo\n");
    return tree;
  }
  // Derives the layout from the executable's path, as a running installation would.
  updater::InstallLayout layout() {
    auto found = updater::installed_layout((prefix / "bin" / "pelimo").string());
    EXPECT_TRUE(found.ok());
    return *found;
  }
  // Looks only at the prefix's direct children for entries named with the updater's
  // ".pelimo-update-" prefix.
  bool nothing_left_beside() {
    for (const auto& entry : fs::directory_iterator(prefix)) {
      if (entry.path().filename().string().starts_with(".pelimo-update-")) return false;
    }
    return true;
  }

  fs::path prefix;
};

// The executable keeps its exec bit, files in the package replace or join the installed ones, and
// a file the package lacks stays. The desktop entry's Exec now names the canonical prefix.
TEST_F(Replacement, SwitchesTheNewBuildInAndPointsItsEntryHere) {
  ASSERT_TRUE(updater::install_package(layout(), pack(new_build())).ok());
  EXPECT_EQ(read(prefix / "bin" / "pelimo"), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_EQ(fs::status(prefix / "bin" / "pelimo").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read(prefix / "share" / "icons" / "hicolor" / "32x32" / "apps" / "com.vesko.Pelimo.png"), "new icon");
  EXPECT_EQ(read(prefix / "lib" / "pelimo" / "web-extensions" / "memory-release.so"), "new module");
  EXPECT_EQ(read(prefix / "share" / "other-app.txt"), "not ours");
  EXPECT_NE(read(prefix / "share" / "applications" / "com.vesko.Pelimo.desktop")
                .find("Exec=" + fs::canonical(prefix).string() + "/bin/pelimo %U\n"),
            std::string::npos);
  EXPECT_TRUE(nothing_left_beside());
}

TEST_F(Replacement, ARunningCopyKeepsItsFile) {
  // The old executable stays readable through a handle opened before the switch.
  std::ifstream running(prefix / "bin" / "pelimo");
  ASSERT_TRUE(updater::install_package(layout(), pack(new_build())).ok());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), std::istreambuf_iterator<char>()),
            "#!/bin/sh\necho 1.0.0\n");
}

struct BrokenPackage {
  const char* name;
  // Takes the fixture and a fresh build tree, alters the tree or its archive, and returns the
  // package bytes.
  std::function<std::vector<std::uint8_t>(Replacement&, const fs::path& tree)> make;
  // The expected start of the error message.
  const char* error_start;
};

TEST_F(Replacement, BrokenPackagesLeaveTheOldVersionWhole) {
  const std::vector<BrokenPackage> cases{
      {"truncated archive",
       [](Replacement& r, const fs::path& tree) {
         auto bytes = r.pack(tree);
         // Halving the archive's bytes cuts the compressed stream short.
         bytes.resize(bytes.size() / 2);
         return bytes;
       },
       "the update package is damaged"},
      {"no executable",
       [](Replacement& r, const fs::path& tree) {
         fs::remove(tree / "bin" / "pelimo");
         return r.pack(tree);
       },
       "the update package holds no bin/pelimo"},
      {"files outside bin and share",
       [](Replacement& r, const fs::path& tree) {
         // Only bin and share, plus the application's own folder under lib, may appear at the top
         // level.
         write(tree / "etc" / "profile", "x");
         return r.pack(tree);
       },
       "the update package holds etc"},
      {"a library that is not the application's own",
       [](Replacement& r, const fs::path& tree) {
         write(tree / "lib" / "libc.so.6", "x");
         return r.pack(tree);
       },
       "the update package holds lib/libc.so.6"},
      {"a link",
       [](Replacement& r, const fs::path& tree) {
         fs::create_symlink("/etc/passwd", tree / "share" / "link");
         return r.pack(tree);
       },
       "the update package holds a link"},
  };
  // Each case gets a fresh tree, removed before the next, so one case's changes cannot leak into
  // another. The old executable and the prefix must come through each failure unchanged.
  for (const auto& broken : cases) {
    const fs::path tree = new_build();
    const auto installed = updater::install_package(layout(), broken.make(*this, tree));
    fs::remove_all(tree);
    ASSERT_FALSE(installed.ok()) << broken.name;
    EXPECT_TRUE(installed.error().message.starts_with(broken.error_start)) << installed.error().message;
    EXPECT_EQ(read(prefix / "bin" / "pelimo"), "#!/bin/sh\necho 1.0.0\n") << broken.name;
    EXPECT_TRUE(nothing_left_beside()) << broken.name;
  }
}

TEST_F(Replacement, AnInstallationTheUserCannotWriteIsThePackageManagers) {
  // The scratch prefix is writable by the test's user, so it is not refused.
  EXPECT_EQ(updater::not_user_owned(layout()), std::nullopt);
  const updater::InstallLayout system{"/usr/bin/pelimo", "/usr"};
  const auto refused = updater::not_user_owned(system);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused,
            "This installation (/usr/bin/pelimo) belongs to the system's package manager: update it through the "
            "package manager.");
  // install_package refuses the system layout as well.
  EXPECT_FALSE(updater::install_package(system, pack(new_build())).ok());
  // A desktop entry's path, not an executable under bin, does not yield a layout.
  EXPECT_FALSE(
      updater::installed_layout((root / "build-1.1.0" / "share" / "applications" / "com.vesko.Pelimo.desktop").string())
          .ok());
}

}  // namespace
