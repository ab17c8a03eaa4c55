// Checks minisign signatures (Ed25519 through libsodium): the legacy form signs the file itself,
// the prehashed form its BLAKE2b-512 hash; either way the key id must be the trusted key's and the
// trusted comment's own signature must hold, so no line of the signature file can be swapped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace pelimo::framework::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/** The key id as minisign prints it: 16 upper-case hex digits. */
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

/** Reads a minisign public key file (untrusted comment, then the base64 key line). */
Result<PublicKey> parse_public_key(std::string_view file);

/** Reads a key given as the whole public key file encoded in base64 (one line). */
Result<PublicKey> parse_encoded_public_key(std::string_view encoded);

/** Verifies `data` against a signature file's text; answers the trusted comment. */
Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> data);

}  // namespace pelimo::framework::minisign
