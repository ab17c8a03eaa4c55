/*
 * Reads the update service's JSON reply into an UpdateOffer and holds the version arithmetic the
 * updater shares. read_offer first compares the offered version with the running one through
 * compare_versions, which parses both with parse_version. Only for a newer version does it look up
 * the platform record, its package address and its base64 signature. member reads string fields
 * and yields an empty string for anything missing or not a string. fill_endpoint builds the
 * request address by plain text substitution.
 */
#include "framework/updater/offer.hpp"

#include <glib.h>

#include <charconv>
#include <vector>

#include "framework/json.hpp"

namespace pelimo::framework::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself holds the placeholder
  // is not replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Version {
  std::vector<unsigned long> numbers;
  std::string prerelease;
};

std::optional<Version> parse_version(std::string_view text) {
  // "v1.2.3-rc.1+build5" loses its v and its build part, keeps rc.1 as the pre-release and parses
  // 1, 2 and 3.
  if (text.starts_with('v')) text.remove_prefix(1);
  const auto build = text.find('+');
  if (build != std::string_view::npos) text = text.substr(0, build);
  Version version;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.prerelease = std::string(text.substr(dash + 1));
    if (version.prerelease.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Each dot-separated part must be a nonempty run of digits, so "1..2" and "1.x" fail.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (version.numbers.size() > 4) return std::nullopt;
  // Leaves exactly three numbers, so "1.2" compares as 1.2.0 and equals "1.2.0".
  version.numbers.resize(3, 0);
  return version;
}

std::string member(JsonObject* object, const char* name) {
  if (!object || !json_object_has_member(object, name)) return {};
  JsonNode* node = json_object_get_member(object, name);
  if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return {};
  return json_node_get_string(node);
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  // The vectors compare number by number, so 1.2.10 beats 1.2.9. Pre-release tags are then
  // compared as plain strings, so alpha is older than beta.
  if (left->numbers != right->numbers) return left->numbers < right->numbers ? -1 : 1;
  if (left->prerelease == right->prerelease) return 0;
  if (left->prerelease.empty()) return 1;
  if (right->prerelease.empty()) return -1;
  return left->prerelease < right->prerelease ? -1 : 1;
}

Result<std::optional<UpdateOffer>> read_offer(std::string_view reply, std::string_view target, std::string_view arch,
                                              std::string_view current_version) {
  auto parsed = json::parse(reply);
  if (!parsed || !JSON_NODE_HOLDS_OBJECT(parsed->get())) return fail("the update service's reply is not a JSON object");
  JsonObject* root = json_node_get_object(parsed->get());
  UpdateOffer offer;
  offer.version = member(root, "version");
  offer.date = member(root, "pub_date");
  offer.notes = member(root, "notes");
  offer.raw_json = std::string(reply);
  const auto newer = compare_versions(offer.version, current_version);
  if (!newer) return fail("the update service offers no valid version");
  // A version that is not newer ends the reading with no offer, before any platform record is
  // required.
  if (*newer <= 0) return std::optional<UpdateOffer>{};

  JsonObject* platform = root;
  if (json_object_has_member(root, "platforms")) {
    JsonNode* platforms = json_object_get_member(root, "platforms");
    const std::string key = std::string(target) + "-" + std::string(arch);
    if (!JSON_NODE_HOLDS_OBJECT(platforms) || !json_object_has_member(json_node_get_object(platforms), key.c_str())) {
      return fail("the update offers no package for " + key);
    }
    JsonNode* entry = json_object_get_member(json_node_get_object(platforms), key.c_str());
    // An entry that is not an object leaves no record; member then gives empty fields, and the
    // address check below fails.
    platform = JSON_NODE_HOLDS_OBJECT(entry) ? json_node_get_object(entry) : nullptr;
  }
  offer.url = member(platform, "url");
  const std::string encoded = member(platform, "signature");
  if (!offer.url.starts_with("https://") && !offer.url.starts_with("http://")) {
    return fail("the update's package address is not a web address");
  }
  gsize length = 0;
  const GCharPtr text{reinterpret_cast<gchar*>(g_base64_decode(encoded.c_str(), &length))};
  // An empty field, or one that decodes to nothing, counts as a missing signature.
  if (encoded.empty() || !text || length == 0) return fail("the update carries no signature");
  offer.signature.assign(text.get(), length);
  return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace pelimo::framework::updater
