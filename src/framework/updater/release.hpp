// What an update's signature vouches for. The package's minisign signature covers its trusted
// comment too, so the release tools write the version, target and architecture there:
//
//   pelimo version=1.2.3 target=linux arch=x86_64
//
// "pelimo", then space-separated key=value fields; version, target and arch each exactly once, other
// keys (a timestamp, say) at most once and ignored. Keys are lower-case letters, digits and "_";
// values 1 to 64 letters, digits, ".", "-", "+" or "_". Anything else is not a release's comment.
// The endpoint's own reply is not signed, so only the signed version is believed.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace pelimo::framework::updater {

struct SignedRelease {
  std::string version;
  std::string target;
  std::string arch;
};

/** Reads a trusted comment in the form above. */
Result<SignedRelease> read_trusted_comment(std::string_view comment);

/** What the running build expects of a package it is offered. */
struct ExpectedRelease {
  std::string_view offered_version;  // the version the endpoint's reply names
  std::string_view target;
  std::string_view arch;
  std::string_view current_version;  // the running version: the package must be newer
};

/** The package's signed comment names the offered version, this target and architecture, and a
 *  version newer than the running one; otherwise an error that says which. */
Result<void> check_release(std::string_view trusted_comment, const ExpectedRelease& expected);

}  // namespace pelimo::framework::updater
