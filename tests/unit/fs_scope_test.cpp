/*
 * Tests FsScope::check and SaveGrants. FsScope::check turns a path into its canonical form and
 * refuses it when it falls outside the granted directories, names a hidden entry below them, or is
 * relative, empty or goes through dot-dot. SaveGrants gives a one-time write permission for a file
 * the user chose. The fixture builds a scratch tree with links pointing inside, outside and at
 * themselves. It then builds a scope from two grants, each a directory with a flag: false grants
 * only what is below the directory, true grants the directory as well. Every check is judged
 * through ok(), value() and the text of error().message.
 */
#include "framework/plugins/fs_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using pelimo::framework::canonical_path;
using pelimo::framework::FsScope;

namespace {

// A private tree:  root/home (scope: below), root/home/app (scope: itself too), root/outside,
// root/home/link-out -> root/outside, root/home/loop -> itself.
class FsScopeTest : public pelimo::test_support::ScratchDirTest {
 protected:
  // The base class makes the scratch directory under this prefix and supplies `root`, which every
  // path below is built from.
  FsScopeTest() : ScratchDirTest("pelimo-scope") {}

  void SetUp() override {
    // The base SetUp must run first so that `root` exists; stopping on its fatal failure keeps the
    // tree from being built in a directory that was never made.
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(root / "home" / "docs");
    fs::create_directories(root / "home" / "app");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret") << "x";
    std::ofstream(root / "home" / "docs" / "a.txt") << "a";
    fs::create_directory_symlink(root / "outside", root / "home" / "link-out");
    fs::create_symlink(root / "outside" / "secret", root / "home" / "docs" / "secret-link");
    fs::create_directory_symlink(root / "home" / "docs", root / "home" / "link-in");
    // The link names its own path, so resolving it can never reach a real target; the
    // "home/loop/x" case depends on this.
    fs::create_symlink(root / "home" / "loop", root / "home" / "loop");
    // home gets false and home/app gets true, and the tests on "home" and "home/app" rely on
    // exactly this difference.
    scope = FsScope({{(root / "home").string(), false}, {(root / "home" / "app").string(), true}});
  }

  // Joins the relative path under the scratch root, so "home/docs" becomes root/home/docs;
  // expected values are built the same way, so both sides use one spelling.
  std::string at(const std::string& relative) const { return (root / relative).string(); }

  FsScope scope;
};

}  // namespace

TEST_F(FsScopeTest, AllowsPathsBelowTheScopeInCanonicalForm) {
  EXPECT_EQ(scope.check(at("home/docs/a.txt")).value(), at("home/docs/a.txt"));
  // Targets that do not exist yet, even several levels deep, are accepted and returned unchanged,
  // so check cannot require the path to exist.
  EXPECT_EQ(scope.check(at("home/docs/new.txt")).value(), at("home/docs/new.txt"));
  EXPECT_EQ(scope.check(at("home/new-dir/deeper/file")).value(), at("home/new-dir/deeper/file"));
  // Single dots and doubled slashes are removed in the canonical result.
  EXPECT_EQ(scope.check(at("home/./docs//a.txt")).value(), at("home/docs/a.txt"));
  // A link that stays inside the scope resolves to its target: link-in/a.txt comes back as
  // home/docs/a.txt.
  EXPECT_EQ(scope.check(at("home/link-in/a.txt")).value(), at("home/docs/a.txt"));
  // Accepted only because the home/app grant carries true; home itself, granted false, is refused
  // below.
  EXPECT_EQ(scope.check(at("home/app")).value(), at("home/app"));
}

TEST_F(FsScopeTest, ADirectoryGrantedOnlyForWhatIsBelowItIsItselfRefused) {
  // Refused with and without a trailing slash, so the slash cannot be used to slip the directory
  // itself through.
  EXPECT_FALSE(scope.check(at("home")).ok());
  EXPECT_FALSE(scope.check(at("home/")).ok());
}

class HostilePaths : public FsScopeTest, public testing::WithParamInterface<const char*> {};

TEST_P(HostilePaths, AreRefused) {
  const std::string param = GetParam();
  // Absolute and empty parameters are used as given; the rest go under root, so
  // "relative/path.txt" becomes root/relative/path.txt, which lies outside home, and "~/x" becomes
  // a literal "~" directory under root.
  const std::string path = param.starts_with("/") || param.empty() ? param : at(param);
  auto result = scope.check(path);
  // When check wrongly succeeds, the accepted value is printed to show where the path landed.
  EXPECT_FALSE(result.ok()) << path << " -> " << (result.ok() ? result.value() : "");
  if (!result.ok()) {
    // A refusal must carry this wording; a refusal for some other reason fails the test.
    EXPECT_NE(result.error().message.find("outside the allowed scope"), std::string::npos);
  }
}

// Each entry must be refused. "home/missing/../docs/a.txt" would land inside if read as text, so
// dot-dot after a missing part is refused rather than resolved.
INSTANTIATE_TEST_SUITE_P(
    Escapes, HostilePaths,
    testing::Values("home/../outside/secret",             // dot-dot out of an existing directory
                    "home/docs/../../outside/secret",     // several levels
                    "home/missing/../../outside/secret",  // dot-dot through a part that does not exist
                    "home/missing/../docs/a.txt",         // even when it would land back inside
                    "home/link-out/secret",               // a directory link pointing out
                    "home/link-out/new-file",             // writing through it
                    "home/docs/secret-link",              // a file link pointing out
                    "home/loop/x",                        // a link loop
                    "outside/secret", "outside", "homeother/x", "/etc/passwd", "/", "home/../home", "relative/path.txt",
                    "./x", "../x", "~/x", ""));

TEST_F(FsScopeTest, HiddenFilesAndFoldersBelowTheScopeAreRefused) {
  fs::create_directories(root / "home" / ".ssh");
  std::ofstream(root / "home" / ".ssh" / "id_ed25519") << "key";
  // Hidden names are refused whether or not they exist (.bashrc does not) and also below the
  // home/app grant; the message must mention "hidden".
  for (const char* hidden : {"home/.ssh/id_ed25519", "home/.ssh", "home/.bashrc", "home/docs/.env", "home/app/.x/y"}) {
    auto result = scope.check(at(hidden));
    ASSERT_FALSE(result.ok()) << hidden;
    EXPECT_NE(result.error().message.find("hidden"), std::string::npos) << hidden;
  }
}

TEST_F(FsScopeTest, AScopeDirectoryBelowAHiddenFolderIsItselfUsable) {
  // The application's folders live in ~/.local/share and ~/.config.
  fs::create_directories(root / ".local" / "share" / "app");
  // The granted directory itself lies under the hidden .local, yet paths below it pass: only
  // hidden parts below a grant are refused. A sibling outside that grant is still refused.
  const FsScope own({{(root / ".local" / "share" / "app").string(), true}});
  EXPECT_EQ(own.check(at(".local/share/app/cache.json")).value(), at(".local/share/app/cache.json"));
  EXPECT_FALSE(own.check(at(".local/share/other")).ok());
}

using pelimo::framework::SaveGrants;

TEST_F(FsScopeTest, ASavedPathIsWrittenOnceAndThenOnlyRevealed) {
  SaveGrants grants;
  const std::string chosen = at("outside/report.pdf");  // any folder the user picked
  // Nothing is saved before any grant.
  EXPECT_FALSE(grants.saved(chosen).ok());
  // grant returns the canonical path, here the chosen path unchanged.
  ASSERT_EQ(grants.grant(chosen).value(), chosen);
  EXPECT_FALSE(grants.saved(chosen).ok()) << "granted but not written yet";
  // A different file in the same folder has no grant.
  EXPECT_FALSE(grants.take_for_write(at("outside/other.pdf")).ok());
  // link-out points to root/outside, so this path resolves to the granted file; the grant is
  // matched by canonical path and spent here.
  EXPECT_EQ(grants.take_for_write(at("home/link-out/report.pdf")).value(), chosen) << "same file through a link";
  EXPECT_FALSE(grants.take_for_write(chosen).ok()) << "a grant is spent by its write";
  // Once the write has taken the grant, saved reports the path.
  EXPECT_EQ(grants.saved(chosen).value(), chosen);
}

class RefusedSavePaths : public FsScopeTest, public testing::WithParamInterface<const char*> {};

TEST_P(RefusedSavePaths, AreNeverGranted) {
  SaveGrants grants;
  const std::string param = GetParam();
  // Only "home/" parameters are joined under root; "relative.txt" and "~/x.txt" stay relative and
  // the empty string stays empty.
  const std::string path = param.starts_with("home/") ? at(param) : param;
  EXPECT_FALSE(grants.grant(path).ok()) << path;
  // take_for_write must also refuse when no grant exists at all.
  EXPECT_FALSE(grants.take_for_write(path).ok()) << path;
}

INSTANTIATE_TEST_SUITE_P(HiddenOrMalformed, RefusedSavePaths,
                         testing::Values("home/.config/autostart/evil.desktop", "home/.bashrc",
                                         "home/.ssh/authorized_keys", "home/docs/.hidden", "home/missing/../docs/a.txt",
                                         "relative.txt", "~/x.txt", ""));
