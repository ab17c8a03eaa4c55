/*
 * Tests web_extensions_dir, which takes an executable's path and returns the directory holding the
 * memory-release module, or an empty string. An executable in a build tree finds a web-extensions
 * folder beside it. An executable under bin finds the folder under the prefix's lib/pelimo. Each
 * test runs in its own scratch prefix, so no shared state links the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/web_context.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using pelimo::framework::kMemoryReleaseModule;
using pelimo::framework::web_extensions_dir;

namespace {

// A private prefix: root/bin/pelimo as an installed executable, root/build/pelimo as a build tree's.
class WebExtensionsDirTest : public pelimo::test_support::ScratchDirTest {
 protected:
  WebExtensionsDirTest() : ScratchDirTest("pelimo-modules") {}

  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "build");
  }

  // Writes a regular file with the module's name into the given folder, creating the folder if
  // needed.
  void put_module(const fs::path& dir) const {
    fs::create_directories(dir);
    std::ofstream(dir / kMemoryReleaseModule) << "module";
  }
};

}  // namespace

TEST_F(WebExtensionsDirTest, FindsTheModuleBesideABuildTreeExecutable) {
  put_module(root / "build" / "web-extensions");
  EXPECT_EQ(web_extensions_dir((root / "build" / "pelimo").string()), (root / "build" / "web-extensions").string());
}

TEST_F(WebExtensionsDirTest, FindsTheModuleUnderTheInstalledPrefix) {
  put_module(root / "lib" / "pelimo" / "web-extensions");
  EXPECT_EQ(web_extensions_dir((root / "bin" / "pelimo").string()),
            (root / "lib" / "pelimo" / "web-extensions").string());
}

TEST_F(WebExtensionsDirTest, IsEmptyWithoutTheModule) {
  // A directory that exists but lacks the module, and a directory in the module's place.
  fs::create_directories(root / "build" / "web-extensions");
  // A directory with the module's name does not count as the module.
  fs::create_directories(root / "lib" / "pelimo" / "web-extensions" / kMemoryReleaseModule);
  EXPECT_EQ(web_extensions_dir((root / "build" / "pelimo").string()), "");
  EXPECT_EQ(web_extensions_dir((root / "bin" / "pelimo").string()), "");
}

// The module sits in root/web-extensions, which matches neither rule for root/bin/pelimo, so
// finding it would only be possible through the current directory. The current directory is
// restored before the check, so later tests never run from the scratch folder.
TEST_F(WebExtensionsDirTest, LooksOnlyRelativeToTheExecutableNeverTheCurrentDirectory) {
  put_module(root / "web-extensions");
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  const std::string found = web_extensions_dir((root / "bin" / "pelimo").string());
  fs::current_path(previous);
  EXPECT_EQ(found, "");
}
