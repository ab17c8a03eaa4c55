/*
 * Builds the in-app link a clicked notification leads to: its own url when it has one, otherwise a
 * /mail/<folder>/<id> path whose two segments are percent-encoded byte by byte.
 */
#include "notification_link.hpp"

namespace pelimo::native {
namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string percent_encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (kept_as_is(byte)) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      // High nibble, then low nibble: a space (0x20) becomes "%20" and a '/' (0x2F) becomes "%2F",
      // so a segment can never add path levels.
      encoded.push_back(kHex[byte >> 4U]);
      encoded.push_back(kHex[byte & 0x0FU]);
    }
  }
  return encoded;
}

std::optional<std::string> notification_link(const NotificationUserInfo& info) {
  if (info.url) return info.url;
  if (!info.id) return std::nullopt;
  const std::string& folder = info.folder_id ? *info.folder_id : std::string("inbox");
  return "/mail/" + percent_encode_path_segment(folder) + "/" + percent_encode_path_segment(*info.id);
}

}  // namespace pelimo::native
