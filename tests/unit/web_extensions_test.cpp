#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/web_context.hpp"

namespace fs = std::filesystem;
using pelimo::framework::kMemoryReleaseModule;
using pelimo::framework::web_extensions_dir;

namespace {

// A private prefix: root/bin/pelimo as an installed executable, root/build/pelimo as a build tree's.
class WebExtensionsDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelimo-modules-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = fs::canonical(pattern);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "build");
  }
  void TearDown() override { fs::remove_all(root); }

  void put_module(const fs::path& dir) const {
    fs::create_directories(dir);
    std::ofstream(dir / kMemoryReleaseModule) << "module";
  }

  fs::path root;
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
  fs::create_directories(root / "lib" / "pelimo" / "web-extensions" / kMemoryReleaseModule);
  EXPECT_EQ(web_extensions_dir((root / "build" / "pelimo").string()), "");
  EXPECT_EQ(web_extensions_dir((root / "bin" / "pelimo").string()), "");
}

TEST_F(WebExtensionsDirTest, LooksOnlyRelativeToTheExecutableNeverTheCurrentDirectory) {
  put_module(root / "web-extensions");
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  const std::string found = web_extensions_dir((root / "bin" / "pelimo").string());
  fs::current_path(previous);
  EXPECT_EQ(found, "");
}
