// What the update endpoint answers, read the way the updater needs it: the offered version, its
// date and notes, and for this platform the package's address and its minisign signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace pelimo::framework::updater {

struct UpdateOffer {
  std::string version;
  std::string date;   // may be empty
  std::string notes;  // may be empty
  std::string url;
  std::string signature;  // the signature file's text (the reply carries it base64-encoded)
  std::string raw_json;   // the endpoint's reply as it came
};

/** The endpoint with "{{target}}", "{{arch}}" and "{{current_version}}" filled in. */
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

/** -1, 0 or 1 as `a` is older than, the same as, or newer than `b` ("1.2.10" > "1.2.9"; a
 *  pre-release such as "1.3.0-beta.1" is older than "1.3.0"). Nothing for a malformed version. */
std::optional<int> compare_versions(std::string_view a, std::string_view b);

/**
 * Reads a reply: either one flat record {version, pub_date, notes, url, signature} or a record
 * with "platforms" keyed "<target>-<arch>". Nothing when the offered version is not newer than
 * `current_version`; an error for a reply that cannot be used.
 */
Result<std::optional<UpdateOffer>> read_offer(std::string_view reply, std::string_view target, std::string_view arch,
                                              std::string_view current_version);

}  // namespace pelimo::framework::updater
