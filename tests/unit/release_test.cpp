// What an update's signature vouches for: the trusted comment names the release, and a package is
// refused unless that release is the offered version for this target and architecture, newer than
// the running one.
#include "framework/updater/release.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/updater/minisign.hpp"

namespace {

using namespace pelimo::framework;

// Every comment not read as a release must fail with exactly this message.
constexpr const char* kNotARelease =
    "its signature does not name a release (expected \"pelimo version=… target=… arch=…\")";

// Offered version, target, arch, then the running version; the refusal messages below show this
// order.
const updater::ExpectedRelease kOffer{"1.0.1", "linux", "x86_64", "1.0.0"};

// Every field well formed, the whole too long to be a release's comment.
std::string long_comment() {
  std::string comment = "pelimo version=1.0.1 target=linux arch=x86_64";
  // Each of the ten keys adds 63 characters to the 45 of the base, giving 675. Each value of 60
  // stays below the 65 shown refused in overlong_value, so only the total length is at fault.
  for (char key = 'a'; key <= 'j'; ++key) comment += std::string(" ") + key + "=" + std::string(60, 'v');
  return comment;
}

struct CommentCase {
  const char* name;
  std::string comment;
  const char* error;  // nullptr: accepted
};

class SignedComment : public ::testing::TestWithParam<CommentCase> {};
TEST_P(SignedComment, IsAcceptedOnlyForTheOfferedNewerReleaseOfThisPlatform) {
  const auto checked = updater::check_release(GetParam().comment, kOffer);
  if (GetParam().error == nullptr) {
    // gtest evaluates the streamed message only when the check fails, so error() is read only for
    // a refused comment.
    EXPECT_TRUE(checked.ok()) << checked.error().message;
  } else {
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, GetParam().error);
  }
}
// Keys may come in any order alongside other keys, but the syntax is strict: single spaces, one of
// each key, lower-case keys, no '=', markup or control characters in values. The version is
// compared as text, so "v1.0.1" is not 1.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedComment,
    ::testing::Values(
        CommentCase{"right", "pelimo version=1.0.1 target=linux arch=x86_64", nullptr},
        CommentCase{"fields_in_any_order_with_other_keys",
                    "pelimo arch=x86_64 timestamp=1700000000 version=1.0.1 target=linux", nullptr},
        // An old, correctly signed package offered as a later version.
        CommentCase{"wrong_version", "pelimo version=0.9.0 target=linux arch=x86_64",
                    "its signature is for version 0.9.0, not the offered 1.0.1"},
        CommentCase{"same_version_other_spelling", "pelimo version=v1.0.1 target=linux arch=x86_64",
                    "its signature is for version v1.0.1, not the offered 1.0.1"},
        CommentCase{"wrong_arch", "pelimo version=1.0.1 target=linux arch=aarch64",
                    "its signature is for linux-aarch64, not this linux-x86_64"},
        CommentCase{"wrong_target", "pelimo version=1.0.1 target=darwin arch=x86_64",
                    "its signature is for darwin-x86_64, not this linux-x86_64"},
        CommentCase{"minisign_default_comment", "timestamp:1700000000\tfile:pelimo.tar.gz\thashed", kNotARelease},
        CommentCase{"missing_version", "pelimo target=linux arch=x86_64", kNotARelease},
        CommentCase{"missing_arch", "pelimo version=1.0.1 target=linux", kNotARelease},
        CommentCase{"only_the_name", "pelimo", kNotARelease}, CommentCase{"empty", "", kNotARelease},
        CommentCase{"empty_value", "pelimo version= target=linux arch=x86_64", kNotARelease},
        CommentCase{"another_product", "pelimox version=1.0.1 target=linux arch=x86_64", kNotARelease},
        // A second version could be read either way: which one the signer meant is not known.
        CommentCase{"version_twice", "pelimo version=0.9.0 target=linux arch=x86_64 version=1.0.1", kNotARelease},
        CommentCase{"double_space", "pelimo version=1.0.1  target=linux arch=x86_64", kNotARelease},
        CommentCase{"trailing_space", "pelimo version=1.0.1 target=linux arch=x86_64 ", kNotARelease},
        CommentCase{"tab_separated", "pelimo\tversion=1.0.1\ttarget=linux\tarch=x86_64", kNotARelease},
        CommentCase{"markup_in_value", "pelimo version=1.0.1<img/src=x> target=linux arch=x86_64", kNotARelease},
        CommentCase{"control_character", std::string("pelimo version=1.0.1\r target=linux arch=x86_64"), kNotARelease},
        CommentCase{"nul_inside", "pelimo version=1.0.1" + std::string(1, '\0') + " target=linux arch=x86_64",
                    kNotARelease},
        CommentCase{"value_with_equals", "pelimo version=1.0.1=2 target=linux arch=x86_64", kNotARelease},
        CommentCase{"upper_case_key", "pelimo VERSION=1.0.1 target=linux arch=x86_64", kNotARelease},
        CommentCase{"overlong_value", "pelimo version=1.0.1 target=linux arch=x86_64 note=" + std::string(65, 'a'),
                    kNotARelease},
        CommentCase{"overlong_comment", long_comment(), kNotARelease}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignedComment, AReleaseNoNewerThanTheRunningOneIsRefusedEvenWhenOffered) {
  // Both a running version equal to the offer and a newer one are refused, even though the comment
  // matches the offer.
  for (const char* running : {"1.0.1", "1.2.0"}) {
    const auto checked = updater::check_release("pelimo version=1.0.1 target=linux arch=x86_64",
                                                updater::ExpectedRelease{"1.0.1", "linux", "x86_64", running});
    ASSERT_FALSE(checked.ok()) << running;
    EXPECT_EQ(checked.error().message,
              "its signed version 1.0.1 is not newer than the running " + std::string(running));
  }
}

TEST(SignedComment, ReadsTheFields) {
  // A prerelease suffix is read as part of the version.
  const auto release = updater::read_trusted_comment("pelimo version=2.0.0-beta.1 target=linux arch=aarch64");
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(release->version, "2.0.0-beta.1");
  EXPECT_EQ(release->target, "linux");
  EXPECT_EQ(release->arch, "aarch64");
}

// Reads a minisign fixture as raw bytes, as in the minisign tests.
std::string read(const std::string& name) {
  std::ifstream file(std::string(PELIMO_TEST_DATA) + "/minisign/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The signing tool's release signature passes both checks; its plain file signature carries
// minisign's default comment and is no release.
TEST(SignedComment, TheSigningToolsReleaseSignatureIsAccepted) {
  auto key = minisign::parse_public_key(read("test.pub"));
  ASSERT_TRUE(key.ok());
  const std::string payload = read("payload.bin");
  const std::vector<std::uint8_t> data(payload.begin(), payload.end());
  // verify returns the trusted comment, which check_release then judges against the offer.
  const auto release = minisign::verify(*key, read("payload.bin.release.minisig"), data);
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_TRUE(updater::check_release(*release, kOffer).ok());
  const auto plain = minisign::verify(*key, read("payload.bin.minisig"), data);
  ASSERT_TRUE(plain.ok());
  // The plain signature verifies, but its default comment names no release, so check_release
  // refuses it.
  EXPECT_FALSE(updater::check_release(*plain, kOffer).ok());
}

}  // namespace
