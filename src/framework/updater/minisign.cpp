/*
 * Parses minisign key and signature files and checks them with libsodium's Ed25519. Both kinds of
 * file are split into lines by lines_of, and their base64 lines are decoded by the strict
 * decode_base64. A key yields an 8-byte id and a 32-byte public key. verify requires the
 * signature's id to match that key's id, then checks the file signature and then the global
 * signature over the signature bytes plus the trusted comment. libsodium is started once, lazily,
 * before the first check.
 */
#include "framework/updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace pelimo::framework::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strict base64: the decoders of GLib and libsodium's lenient modes skip stray characters, and a
// signature line with stray characters is not one minisign wrote.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for the decoded bytes: each 4 characters give at most 3 bytes, so 60 characters need 45,
  // and the extra 3 are slack.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Passing no ignore set and requiring `end` to reach the text's end makes any stray character
  // fail the decode.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits into lines, accepting "\n" or "\r\n" endings and a missing final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // "a\r\nb" and "a\nb" both give the lines a and b; an empty text gives no lines, and a
    // trailing newline adds no empty line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

bool ensure_sodium() {
  // A function-local static, so sodium_init runs only on the first call and its outcome is kept.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  char digits[3];
  // Walks the bytes from last to first: an id of 01 02 … 08 prints as 0807060504030201.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    std::snprintf(digits, sizeof digits, "%02X", *byte);
    text += digits;
  }
  return text;
}

Result<PublicKey> parse_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the update key is not a minisign public key file");
  }
  const auto blob = decode_base64(lines[1]);
  // 42 bytes: the two-letter algorithm "Ed", the 8-byte key id and the 32-byte key. Lines after
  // the second are not read.
  if (!blob || blob->size() != 42 || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
    return fail("the update key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::copy(blob->begin() + 2, blob->begin() + 10, key.key_id.begin());
  std::copy(blob->begin() + 10, blob->end(), key.key.begin());
  return key;
}

Result<PublicKey> parse_encoded_public_key(std::string_view encoded) {
  const auto file = decode_base64(encoded);
  if (!file) return fail("the update key is not base64");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> data) {
  if (!ensure_sodium()) return fail("the signature cannot be checked: libsodium did not start");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature file");
  }
  const auto blob = decode_base64(lines[1]);
  // 2 algorithm bytes, 8 key id bytes and the 64-byte signature: 74 bytes in all.
  if (!blob || blob->size() != 2 + 8 + crypto_sign_BYTES) return fail("the signature line is malformed");
  const std::string algorithm(blob->begin(), blob->begin() + 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return fail("the signature uses an unknown algorithm");
  const std::array<std::uint8_t, 8> key_id{(*blob)[2], (*blob)[3], (*blob)[4], (*blob)[5],
                                           (*blob)[6], (*blob)[7], (*blob)[8], (*blob)[9]};
  if (key_id != key.key_id) {
    return fail("the signature was made with another key (" + key_id_text(key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  }
  const std::uint8_t* signature = blob->data() + 10;

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const std::uint8_t* message = data.data();
  unsigned long long message_length = data.size();
  if (prehashed) {
    // The prehashed form signs the 64-byte BLAKE2b hash of the data, not the data itself.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash.data();
    message_length = hash.size();
  }
  if (crypto_sign_verify_detached(signature, message, message_length, key.key.data()) != 0) {
    return fail("the signature does not match the file");
  }

  const std::string_view trusted = lines[2].substr(kTrusted.size());
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("the trusted comment's signature is malformed");
  // The second signature covers the 64 file-signature bytes followed by the comment's text,
  // without its "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return fail("the trusted comment's signature does not match");
  }
  return std::string(trusted);
}

}  // namespace pelimo::framework::minisign
