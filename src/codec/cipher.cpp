// The file ciphers and their key schedules.
//
// All three draw their mixing material from the CRC-32 table: its entries are
// read whole, as a low and a high 16-bit half, or by their low byte. The 2.0
// cipher is a 32-round Feistel network on four 32-bit words with a keyed byte
// substitution; deciphering runs the same rounds in reverse order.
#include "codec/cipher.h"

#include <algorithm>
#include <cstring>

#include "codec/cipher_constants.h"
#include "codec/crc.h"

namespace zab {
namespace {

constexpr int kRounds = 32;

uint16_t Low16(uint32_t value) { return static_cast<uint16_t>(value); }
uint16_t High16(uint32_t value) { return static_cast<uint16_t>(value >> 16); }

uint32_t RotateLeft32(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }
uint16_t RotateRight16(uint16_t value) {
  return static_cast<uint16_t>((value >> 1) | (value << 15));
}
uint8_t RotateLeft8(uint8_t value) { return static_cast<uint8_t>((value << 1) | (value >> 7)); }

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t Substitute(const CipherState& state, uint32_t value) {
  const auto& sub = state.substitution;
  return uint32_t{sub[value & 0xFF]} | (uint32_t{sub[(value >> 8) & 0xFF]} << 8) |
         (uint32_t{sub[(value >> 16) & 0xFF]} << 16) | (uint32_t{sub[value >> 24]} << 24);
}

// The keys change after each block with its enciphered bytes.
void UpdateBlockKeys(CipherState& state, const uint8_t* enciphered) {
  for (size_t i = 0; i < kCipherBlockSize; i += 4) {
    state.blockKey[0] ^= CrcTableEntry(enciphered[i]);
    state.blockKey[1] ^= CrcTableEntry(enciphered[i + 1]);
    state.blockKey[2] ^= CrcTableEntry(enciphered[i + 2]);
    state.blockKey[3] ^= CrcTableEntry(enciphered[i + 3]);
  }
}

// One block through the rounds; `forward` enciphers.
void CipherBlock(const CipherState& state, uint8_t* block, bool forward) {
  const auto& key = state.blockKey;
  uint32_t e = LoadLe32(block) ^ key[0];
  uint32_t f = LoadLe32(block + 4) ^ key[1];
  uint32_t g = LoadLe32(block + 8) ^ key[2];
  uint32_t h = LoadLe32(block + 12) ^ key[3];
  for (int step = 0; step < kRounds; step++) {
    int round = forward ? step : kRounds - 1 - step;
    uint32_t roundKey = key[round & 3];
    uint32_t t = (g + RotateLeft32(h, 11)) ^ roundKey;
    uint32_t newG = e ^ Substitute(state, t);
    t = (h ^ RotateLeft32(g, 17)) + roundKey;
    uint32_t newH = f ^ Substitute(state, t);
    e = g;
    f = h;
    g = newG;
    h = newH;
  }
  StoreLe32(block, g ^ key[0]);
  StoreLe32(block + 4, h ^ key[1]);
  StoreLe32(block + 8, e ^ key[2]);
  StoreLe32(block + 12, f ^ key[3]);
}

// The password byte at index, with a zero after its end.
uint8_t PasswordByte(std::string_view password, size_t index) {
  return index < password.size() ? static_cast<uint8_t>(password[index]) : 0;
}

}  // namespace

void SetCipherKey(CipherState& state, std::string_view password) {
  const size_t length = password.size();

  // The 1.5 and oldest keys.
  uint32_t crc = Crc32(0xFFFFFFFFu, password.data(), length, kCrc32);
  state.streamKey = {Low16(crc), High16(crc), 0, 0};
  state.byteKey = {0, 0, 0};
  for (size_t i = 0; i < length; i++) {
    uint8_t p = static_cast<uint8_t>(password[i]);
    uint32_t entry = CrcTableEntry(p);
    state.byteKey[0] = static_cast<uint8_t>(state.byteKey[0] + p);
    state.byteKey[1] ^= p;
    state.byteKey[2] = RotateLeft8(static_cast<uint8_t>(state.byteKey[2] + p));
    state.streamKey[2] ^= static_cast<uint16_t>(p ^ Low16(entry));
    state.streamKey[3] = static_cast<uint16_t>(state.streamKey[3] + p + High16(entry));
  }

  // The 2.0 keys start from the fixed values ...
  state.blockKey = cipher_constants::kBlockKeyStart;
  state.substitution = cipher_constants::kSubstitutionStart;

  // ... the substitution is permuted by the password (swaps keep it a permutation) ...
  for (unsigned i = 0; i < 256; i++) {
    for (size_t j = 0; j < length; j += 2) {
      uint8_t y = static_cast<uint8_t>(CrcTableEntry((PasswordByte(password, j + 1) + i) & 0xFF));
      uint8_t x = static_cast<uint8_t>(CrcTableEntry((PasswordByte(password, j) - i) & 0xFF));
      for (unsigned k = 1; x != y; k++) {
        std::swap(state.substitution[x], state.substitution[(x + j + k) & 0xFF]);
        x = static_cast<uint8_t>(x + 1);
      }
    }
  }

  // ... and the key updates of enciphering the zero-padded password set the block keys.
  for (size_t start = 0; start < length; start += kCipherBlockSize) {
    uint8_t block[kCipherBlockSize] = {};
    std::memcpy(block, password.data() + start, std::min(kCipherBlockSize, length - start));
    Cipher20Encrypt(state, block);
    WipeBytes(block, sizeof block);
  }
}

void SetOldCommentKey(CipherState& state) { state.byteKey = cipher_constants::kOldCommentKey; }

void Cipher13Decrypt(CipherState& state, uint8_t* buffer, size_t count) {
  auto& key = state.byteKey;
  for (size_t i = 0; i < count; i++) {
    key[1] = static_cast<uint8_t>(key[1] + key[2]);
    key[0] = static_cast<uint8_t>(key[0] + key[1]);
    buffer[i] = static_cast<uint8_t>(buffer[i] - key[0]);
  }
}

void Cipher15Apply(CipherState& state, uint8_t* buffer, size_t count) {
  auto& key = state.streamKey;
  for (size_t i = 0; i < count; i++) {
    key[0] = static_cast<uint16_t>(key[0] + cipher_constants::kStreamKeyAddend);
    uint32_t entry = CrcTableEntry((key[0] & 0x1FE) >> 1);
    key[1] ^= Low16(entry);
    key[2] = static_cast<uint16_t>(key[2] - High16(entry));
    key[0] ^= key[2];
    key[3] = static_cast<uint16_t>(RotateRight16(key[3]) ^ key[1]);
    key[3] = RotateRight16(key[3]);
    key[0] ^= key[3];
    buffer[i] ^= static_cast<uint8_t>(key[0] >> 8);
  }
}

void Cipher20Encrypt(CipherState& state, uint8_t* block) {
  CipherBlock(state, block, true);
  UpdateBlockKeys(state, block);
}

void Cipher20Decrypt(CipherState& state, uint8_t* block) {
  uint8_t enciphered[kCipherBlockSize];
  std::memcpy(enciphered, block, kCipherBlockSize);
  CipherBlock(state, block, false);
  UpdateBlockKeys(state, enciphered);
}

SavedCipherState SaveCipherState(const CipherState& state, int cipherVersion) {
  SavedCipherState saved;
  saved.state = state;
  saved.cipherVersion = cipherVersion;
  return saved;
}

int RestoreCipherState(CipherState& state, SavedCipherState& saved) {
  state = saved.state;
  int version = saved.cipherVersion;
  WipeCipherState(saved.state);
  saved.cipherVersion = 0;
  return version;
}

void WipeBytes(void* bytes, size_t count) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < count; i++) p[i] = 0;
}

void WipeCipherState(CipherState& state) { WipeBytes(&state, sizeof state); }

}  // namespace zab
