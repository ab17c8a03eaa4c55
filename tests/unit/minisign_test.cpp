// minisign verification against fixed vectors (tools/make-minisign-vectors wrote them).
#include "framework/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace minisign = pelimo::framework::minisign;

// Reads a fixture from the test data's minisign folder as raw bytes; a file that cannot be opened
// yields an empty string.
std::string read(const std::string& name) {
  std::ifstream file(std::string(PELIMO_TEST_DATA) + "/minisign/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Copies each char into one byte, the form verify takes for the payload.
std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Uses EXPECT, not ASSERT, because a gtest ASSERT cannot return from a function that returns a
// value.
minisign::PublicKey test_key() {
  auto key = minisign::parse_public_key(read("test.pub"));
  EXPECT_TRUE(key.ok());
  return *key;
}

// Flips one bit of the character at `at` within line `line` of a signature file, keeping it base64.
std::string flip_in_line(std::string file, int line, size_t at) {
  // After the loop, start is the offset of line `line` (0 is the first), found by skipping that
  // many newlines.
  size_t start = 0;
  for (int i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  char& c = file[start + at];
  // Swapping 'A' for 'B', and any other character for 'A', always changes the character and keeps
  // it in the base64 alphabet.
  c = c == 'A' ? 'B' : 'A';
  return file;
}

TEST(MinisignKey, ReadsTheKeyIdAndTheEncodedFormOfTheConfiguration) {
  const auto key = test_key();
  // The key id is rendered as 16 hex digits, and the same digits appear in the key file's comment.
  EXPECT_EQ(minisign::key_id_text(key.key_id), "1122334455667788");
  const std::string file = read("test.pub");
  EXPECT_NE(file.find("minisign public key 1122334455667788"), std::string::npos);
  // The configuration carries the whole file in base64 on one line.
  const std::string encoded =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTEyMjMzNDQ1NTY2Nzc4OApSV1NJZDJaVlJETWlFUTExVUhWT0NBQ2wwam"
      "Z1OVlKZ05YWnJtejVhRllhS2xBcXlpWldIaU9Pdwo=";
  EXPECT_EQ(encoded.size(), 152U);
  // The base64 form of the whole key file must give the same key bytes as parsing test.pub
  // directly.
  auto decoded = minisign::parse_encoded_public_key(encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->key, key.key);
}

TEST(MinisignKey, RefusesWhatIsNotAKey) {
  // Refused inputs: empty text; a key line with no comment line before it; a key line one
  // character short; and a key line with '!' put in, which is not base64.
  for (const char* text : {"", "RWSId2ZVRDMiEQ11UHVOCACl0jfu9YJgNXZrmz5aFYaKlAqyiZWHiOOw\n",
                           "untrusted comment: x\nRWSId2ZVRDMiEQ11UHVOCACl0jfu9YJgNXZrmz5aFYaKlAqyiZWHiOO\n",
                           "untrusted comment: x\nRWSId2ZVRDMiEQ11UHVOCACl0jfu9YJgNXZrmz5aFYaKlAqyiZWHi!Ow\n"}) {
    EXPECT_FALSE(minisign::parse_public_key(text).ok()) << text;
  }
  EXPECT_FALSE(minisign::parse_encoded_public_key("not base64 at all").ok());
}

TEST(MinisignVerify, AcceptsBothSignatureFormsAndAnswersTheTrustedComment) {
  const auto payload = bytes(read("payload.bin"));
  // On success verify returns the trusted comment, so the value is that text rather than a flag.
  const auto hashed = minisign::verify(test_key(), read("payload.bin.minisig"), payload);
  ASSERT_TRUE(hashed.ok()) << hashed.error().message;
  EXPECT_EQ(*hashed, "timestamp:1700000000\tfile:payload.bin\thashed");
  // The legacy signature of the same payload also verifies; in these fixtures its comment differs
  // only by the missing "\thashed".
  const auto legacy = minisign::verify(test_key(), read("payload.bin.legacy.minisig"), payload);
  ASSERT_TRUE(legacy.ok()) << legacy.error().message;
  EXPECT_EQ(*legacy, "timestamp:1700000000\tfile:payload.bin");
}

// `change` gets the payload, signature text and key before verify runs; `error` is the exact
// message verify must give.
struct Tampering {
  const char* name;
  const char* signature_file;
  std::function<void(std::vector<std::uint8_t>& payload, std::string& signature, minisign::PublicKey& key)> change;
  const char* error;
};

// gtest prints a parameter through a matching PrintTo, so failures show the case name instead of
// raw object bytes.
void PrintTo(const Tampering& tampering, std::ostream* out) {
  *out << tampering.name;
}

class MinisignRefuses : public ::testing::TestWithParam<Tampering> {};

TEST_P(MinisignRefuses, WithAClearError) {
  auto payload = bytes(read("payload.bin"));
  std::string signature = read(GetParam().signature_file);
  auto key = test_key();
  // Payload, signature and key are fresh copies for each case, so one case's change never reaches
  // another.
  GetParam().change(payload, signature, key);
  const auto verified = minisign::verify(key, signature, payload);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, GetParam().error);
}

const Tampering kTamperings[] = {
    {"flipped_archive_byte_prehashed", "payload.bin.minisig",
     [](auto& payload, auto&, auto&) { payload[1000] ^= 0x01; }, "the signature does not match the file"},
    {"flipped_archive_byte_legacy", "payload.bin.legacy.minisig",
     [](auto& payload, auto&, auto&) { payload[4095] ^= 0x80; }, "the signature does not match the file"},
    {"truncated_archive", "payload.bin.minisig", [](auto& payload, auto&, auto&) { payload.resize(4000); },
     "the signature does not match the file"},
    {"flipped_signature_byte", "payload.bin.minisig", [](auto&, auto& sig, auto&) { sig = flip_in_line(sig, 1, 40); },
     "the signature does not match the file"},
    {"flipped_trusted_comment", "payload.bin.minisig",
     [](auto&, auto& sig, auto&) { sig.replace(sig.find("timestamp:1700000000"), 20, "timestamp:1700000001"); },
     "the trusted comment's signature does not match"},
    {"legacy_comment_swapped_in", "payload.bin.minisig",
     [](auto&, auto& sig, auto&) { sig.replace(sig.find("\thashed"), 7, ""); },
     "the trusted comment's signature does not match"},
    {"flipped_global_signature", "payload.bin.minisig", [](auto&, auto& sig, auto&) { sig = flip_in_line(sig, 3, 10); },
     "the trusted comment's signature does not match"},
    {"wrong_key_id", "payload.bin.minisig",
     [](auto&, auto&, auto& key) { key = *minisign::parse_public_key(read("other.pub")); },
     "the signature was made with another key (1122334455667788, expected 0102030405060708)"},
    {"right_id_wrong_key", "payload.bin.minisig",
     [](auto&, auto&, auto& key) { key.key = minisign::parse_public_key(read("other.pub"))->key; },
     "the signature does not match the file"},
    {"truncated_signature_file", "payload.bin.minisig",
     [](auto&, auto& sig, auto&) { sig.resize(sig.find("trusted comment")); },
     "the signature is not a minisign signature file"},
    {"truncated_signature_line", "payload.bin.minisig",
     [](auto&, auto& sig, auto&) { sig.erase(sig.find('\n') + 1, 4); }, "the signature line is malformed"},
    {"unknown_algorithm", "payload.bin.minisig",
     // "RUS" starts base64("ED…"); "RWS" is "Ed…"; "RXS" decodes to neither.
     [](auto&, auto& sig, auto&) { sig[sig.find('\n') + 2] = 'X'; }, "the signature uses an unknown algorithm"},
    {"empty", "payload.bin.minisig", [](auto&, auto& sig, auto&) { sig.clear(); },
     "the signature is not a minisign signature file"},
};

// Each case is named by its `name` field instead of a number.
INSTANTIATE_TEST_SUITE_P(Cases, MinisignRefuses, ::testing::ValuesIn(kTamperings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
