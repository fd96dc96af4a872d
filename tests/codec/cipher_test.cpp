// The three ciphers and their key schedules.
#include "codec/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "codec/cipher_constants.h"
#include "codec/crc.h"

namespace zab {
namespace {

std::vector<uint8_t> SampleData(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  for (auto& byte : data) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

bool IsPermutation(const std::array<uint8_t, 256>& table) {
  std::array<bool, 256> seen{};
  for (uint8_t value : table) {
    if (seen[value]) return false;
    seen[value] = true;
  }
  return true;
}

bool SameKeys(const CipherState& a, const CipherState& b) {
  return a.byteKey == b.byteKey && a.streamKey == b.streamKey && a.blockKey == b.blockKey &&
         a.substitution == b.substitution;
}

CipherState Keyed(std::string_view password) {
  CipherState state;
  SetCipherKey(state, password);
  return state;
}

// The fixed starting values are frozen: enciphered archives depend on them.
TEST(Cipher, FixedConstantsAreFrozen) {
  EXPECT_TRUE(IsPermutation(cipher_constants::kSubstitutionStart));
  const auto& table = cipher_constants::kSubstitutionStart;
  EXPECT_EQ(~Crc32(0xFFFFFFFFu, table.data(), table.size()), 0x4ED42113u);
  EXPECT_EQ(cipher_constants::kBlockKeyStart[0], 0xA1A33A90u);
  EXPECT_EQ(cipher_constants::kStreamKeyAddend, 0xD92F);
}

TEST(Cipher, DecipherInvertsEncipherOverManyBlocks) {
  for (std::string_view password : {"secret", "x", "a much longer pass phrase of 40 chars.."}) {
    const std::vector<uint8_t> plain = SampleData(16 * 300, 7);
    std::vector<uint8_t> data = plain;
    CipherState writer = Keyed(password);
    for (size_t start = 0; start < data.size(); start += 16) Cipher20Encrypt(writer, &data[start]);
    EXPECT_NE(data, plain);
    CipherState reader = Keyed(password);
    for (size_t start = 0; start < data.size(); start += 16) Cipher20Decrypt(reader, &data[start]);
    EXPECT_EQ(data, plain) << password;
    // Both sides updated their keys alike.
    EXPECT_EQ(writer.blockKey, reader.blockKey);
  }
}

TEST(Cipher, KeyUpdateChainsTheBlocks) {
  // Equal plaintext blocks encipher differently, so the blocks depend on all before them.
  std::vector<uint8_t> data(16 * 4, 0x41);
  CipherState state = Keyed("secret");
  for (size_t start = 0; start < data.size(); start += 16) Cipher20Encrypt(state, &data[start]);
  for (size_t block = 1; block < 4; block++)
    EXPECT_FALSE(std::equal(data.begin(), data.begin() + 16, data.begin() + 16 * block));
  // A block deciphered out of order (skipping the first) comes out wrong.
  CipherState reader = Keyed("secret");
  std::array<uint8_t, 16> second;
  std::copy(data.begin() + 16, data.begin() + 32, second.begin());
  Cipher20Decrypt(reader, second.data());
  EXPECT_NE(second[0], 0x41);
}

TEST(Cipher, EncipheredBytesArePinned) {
  // Archives written today must stay readable: the 2.0 cipher's output is fixed.
  std::array<uint8_t, 16> block{};
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i);
  CipherState state = Keyed("password");
  Cipher20Encrypt(state, block.data());
  // Worked out by a separate model of the cipher written from its description.
  const std::array<uint8_t, 16> expected = {0xB5, 0xFE, 0x7A, 0xE6, 0x6D, 0xAA, 0x4E, 0xFB,
                                            0x02, 0x72, 0x50, 0x34, 0x8C, 0x3A, 0xB3, 0x37};
  EXPECT_EQ(block, expected);
  EXPECT_EQ(state.blockKey,
            (std::array<uint32_t, 4>{0x47C06691u, 0xF86DFEB4u, 0x8E5A2332u, 0xA1144E07u}));
  // The 1.5 cipher under the same password.
  CipherState stream = Keyed("password");
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  Cipher15Apply(stream, bytes, 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5),
            (std::vector<uint8_t>{0x6E, 0x32, 0x65, 0x92, 0x34}));
}

TEST(Cipher, SamePasswordSameStartingKeys) {
  CipherState first = Keyed("same password");
  // A first file enciphered and deciphered in between changes nothing for the second.
  CipherState used = first;
  std::vector<uint8_t> data = SampleData(64, 3);
  for (size_t start = 0; start < data.size(); start += 16) Cipher20Encrypt(used, &data[start]);
  Cipher15Apply(used, data.data(), data.size());
  Cipher13Decrypt(used, data.data(), data.size());
  SetCipherKey(used, "same password");
  EXPECT_TRUE(SameKeys(used, first));
  EXPECT_FALSE(SameKeys(first, Keyed("same passworD")));
}

TEST(Cipher, OddLengthPasswordReadsZeroAfterItsEnd) {
  // "abc" and "abc\0" permute the table with the same bytes and encipher the
  // same zero-padded block; only the CRC-based keys see the difference.
  CipherState odd = Keyed("abc");
  CipherState padded = Keyed(std::string_view("abc\0", 4));
  EXPECT_EQ(odd.substitution, padded.substitution);
  EXPECT_EQ(odd.blockKey, padded.blockKey);
  EXPECT_NE(odd.streamKey, padded.streamKey);
  EXPECT_NE(odd.substitution, cipher_constants::kSubstitutionStart);
}

TEST(Cipher, SubstitutionStaysAPermutation) {
  const std::string passwords[] = {
      "a", "ab", "abc", "\xFF\x80\x01", std::string(77, 'z'), std::string(300, '\x9C')};
  for (const std::string& password : passwords) {
    CipherState state = Keyed(password);
    EXPECT_TRUE(IsPermutation(state.substitution)) << password.size();
    std::vector<uint8_t> data = SampleData(48, 11), plain = data;
    CipherState reader = state;
    for (size_t start = 0; start < data.size(); start += 16) Cipher20Encrypt(state, &data[start]);
    for (size_t start = 0; start < data.size(); start += 16) Cipher20Decrypt(reader, &data[start]);
    EXPECT_EQ(data, plain);
  }
}

TEST(Cipher, EmptyPasswordKeepsStartingKeys) {
  CipherState state = Keyed("");
  EXPECT_EQ(state.blockKey, cipher_constants::kBlockKeyStart);
  EXPECT_EQ(state.substitution, cipher_constants::kSubstitutionStart);
  EXPECT_EQ(state.streamKey, (std::array<uint16_t, 4>{0xFFFF, 0xFFFF, 0, 0}));
  EXPECT_EQ(state.byteKey, (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(Cipher, StreamCipherTwiceRestoresData) {
  const std::vector<uint8_t> plain = SampleData(1000, 5);
  std::vector<uint8_t> data = plain;
  CipherState first = Keyed("stream");
  Cipher15Apply(first, data.data(), data.size());
  EXPECT_NE(data, plain);
  CipherState second = Keyed("stream");
  // In pieces of any size: the key stream does not depend on the split.
  Cipher15Apply(second, data.data(), 1);
  Cipher15Apply(second, data.data() + 1, 500);
  Cipher15Apply(second, data.data() + 501, data.size() - 501);
  EXPECT_EQ(data, plain);
}

TEST(Cipher, OldestCipherKnownSequence) {
  // Password "ab": byteKey = {0x61 + 0x62, 0x61 ^ 0x62, rol(rol(0x61) + 0x62)} = {C3, 03, 48}.
  CipherState state = Keyed("ab");
  EXPECT_EQ(state.byteKey, (std::array<uint8_t, 3>{0xC3, 0x03, 0x48}));
  // Per byte: k1 += k2, k0 += k1, byte -= k0.
  //   k1 4B k0 0E -> 00 - 0E = F2; k1 93 k0 A1 -> 5F; k1 DB k0 7C -> 84 + 0x10 = 94.
  uint8_t data[3] = {0x00, 0x00, 0x10};
  Cipher13Decrypt(state, data, 3);
  EXPECT_EQ(data[0], 0xF2);
  EXPECT_EQ(data[1], 0x5F);
  EXPECT_EQ(data[2], 0x94);
  EXPECT_EQ(state.byteKey, (std::array<uint8_t, 3>{0x7C, 0xDB, 0x48}));
}

TEST(Cipher, OldCommentKeyIsFixed) {
  CipherState state = Keyed("file password");
  const auto streamKey = state.streamKey;
  SetOldCommentKey(state);
  EXPECT_EQ(state.byteKey, cipher_constants::kOldCommentKey);
  EXPECT_EQ(state.streamKey, streamKey);  // the other ciphers are left alone
}

TEST(Cipher, SavedStateSurvivesKeyingInBetween) {
  // A file split over volumes: its keys are put aside while the next volume's
  // authenticity record is deciphered under another key, then it goes on.
  const std::vector<uint8_t> plain = SampleData(16 * 8, 9);
  std::vector<uint8_t> data = plain;
  CipherState writer = Keyed("file key");
  for (size_t start = 0; start < data.size(); start += 16) Cipher20Encrypt(writer, &data[start]);

  CipherState reader = Keyed("file key");
  for (size_t start = 0; start < 64; start += 16) Cipher20Decrypt(reader, &data[start]);
  SavedCipherState saved = SaveCipherState(reader, 20);
  SetCipherKey(reader, "record key phrase");
  std::vector<uint8_t> record = SampleData(32, 1);
  Cipher20Encrypt(reader, record.data());
  EXPECT_EQ(RestoreCipherState(reader, saved), 20);
  for (size_t start = 64; start < data.size(); start += 16) Cipher20Decrypt(reader, &data[start]);
  EXPECT_EQ(data, plain);
  // The saved copy holds no key material any more.
  EXPECT_EQ(saved.state.blockKey, (std::array<uint32_t, 4>{}));
  EXPECT_EQ(saved.cipherVersion, 0);
}

TEST(Cipher, WipeClearsKeyMaterial) {
  CipherState state = Keyed("wipe me");
  WipeCipherState(state);
  CipherState zero;
  EXPECT_TRUE(SameKeys(state, zero));
}

}  // namespace
}  // namespace zab
