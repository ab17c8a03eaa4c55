/*
 * Reads the trusted comment of a release signature as a line of key=value fields after the word
 * pelimo, and checks them against the offer being installed. read_trusted_comment only parses the
 * comment and keeps version, target and arch. check_release feeds it the comment and compares the
 * result with the offered version and this platform, and, through compare_versions, with the
 * running version.
 */
#include "framework/updater/release.hpp"

#include <map>

#include "framework/updater/offer.hpp"

namespace pelimo::framework::updater {
namespace {

constexpr std::string_view kPrefix = "pelimo";
constexpr std::size_t kMaxComment = 512;
constexpr std::size_t kMaxValue = 64;

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '+' || c == '_';
}

bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace

Result<SignedRelease> read_trusted_comment(std::string_view comment) {
  const Error not_a_release =
      fail("its signature does not name a release (expected \"pelimo version=… target=… arch=…\")");
  // "pelimox version=1" passes this prefix test but fails below, since the next character must be
  // a space.
  if (comment.size() > kMaxComment || !comment.starts_with(kPrefix)) return not_a_release;
  std::string_view rest = comment.substr(kPrefix.size());
  std::map<std::string_view, std::string_view> fields;
  while (!rest.empty()) {
    // Exactly one space must come before each field: a double space leaves an empty field with no
    // '=', which is refused.
    if (!rest.starts_with(' ')) return not_a_release;
    rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    const auto equals = field.find('=');
    if (equals == std::string_view::npos) return not_a_release;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key.empty() || !all_of(key, is_key_char)) return not_a_release;
    if (value.empty() || value.size() > kMaxValue || !all_of(value, is_value_char)) return not_a_release;
    // A key given twice is refused rather than letting one of its values win.
    if (!fields.emplace(key, value).second) return not_a_release;
  }
  SignedRelease release;
  // Other keys are accepted and dropped. A bare "pelimo" has no fields and fails on version.
  for (auto [key, member] : {std::pair{"version", &release.version}, std::pair{"target", &release.target},
                             std::pair{"arch", &release.arch}}) {
    const auto found = fields.find(key);
    if (found == fields.end()) return not_a_release;
    *member = std::string(found->second);
  }
  return release;
}

Result<void> check_release(std::string_view trusted_comment, const ExpectedRelease& expected) {
  auto release = read_trusted_comment(trusted_comment);
  if (!release) return release.error();
  // An exact string match: a signed "1.4.0" does not match an offered "v1.4.0".
  if (release->version != expected.offered_version) {
    return fail("its signature is for version " + release->version + ", not the offered " +
                std::string(expected.offered_version));
  }
  if (release->target != expected.target || release->arch != expected.arch) {
    return fail("its signature is for " + release->target + "-" + release->arch + ", not this " +
                std::string(expected.target) + "-" + std::string(expected.arch));
  }
  // Checked again on the signed version itself, so a signature for an older release is refused
  // even when its version equals what the service offered.
  const auto newer = compare_versions(release->version, expected.current_version);
  if (!newer) return fail("its signed version " + release->version + " is not a version");
  if (*newer <= 0) {
    return fail("its signed version " + release->version + " is not newer than the running " +
                std::string(expected.current_version));
  }
  return {};
}

}  // namespace pelimo::framework::updater
