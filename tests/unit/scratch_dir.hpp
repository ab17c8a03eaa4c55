#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace pelimo::test_support {

// A fixture whose every test gets a private folder under /tmp, removed with all it holds when the
// test ends. The path is canonical, so a /tmp reached through a link does not change the paths a
// test compares.
class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = std::filesystem::canonical(pattern);
  }

  void TearDown() override {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  std::filesystem::path root;

 private:
  std::string prefix_;
};

}  // namespace pelimo::test_support
