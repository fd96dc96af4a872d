// The three file ciphers: the oldest cipher, the 1.5 stream cipher and the 2.0 block cipher.
//
// Each enciphered file is keyed from the password alone: SetCipherKey runs
// all three key schedules and is called again before every file, so files
// never chain into each other. Which cipher a file uses follows from its
// version needed to extract (below 15 the oldest, 15 the 1.5, 20 and above
// the 2.0 cipher); zab enciphers only with the 2.0 cipher and deciphers all
// three.
//
// The 2.0 cipher works on 16-byte blocks in place and changes its keys after
// every block with that block's enciphered bytes, so the blocks of a file
// must be handled in order, each exactly once. The other two are byte
// streams; the 1.5 cipher is its own inverse.
//
// CipherState holds key material: callers wipe it (WipeCipherState) when the
// keys are no longer needed. The ciphers keep nothing else and never fail: a
// wrong password gives wrong data, which the CRC check reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zab {

struct CipherState {
  std::array<uint8_t, 3> byteKey{};         // the oldest cipher
  std::array<uint16_t, 4> streamKey{};      // the 1.5 cipher
  std::array<uint32_t, 4> blockKey{};       // the 2.0 cipher
  std::array<uint8_t, 256> substitution{};  // the 2.0 cipher's byte substitution
};

// The size of one 2.0 cipher block.
constexpr size_t kCipherBlockSize = 16;

// Runs the key schedules of all three ciphers for the password (its bytes,
// without a terminating NUL). The password is not kept.
void SetCipherKey(CipherState& state, std::string_view password);

// Keys the oldest cipher with the fixed key of the oldest format's comments
// (the other ciphers are left alone).
void SetOldCommentKey(CipherState& state);

// Deciphers count bytes in place with the oldest cipher.
void Cipher13Decrypt(CipherState& state, uint8_t* buffer, size_t count);

// The 1.5 cipher over count bytes in place; the same call enciphers and deciphers.
void Cipher15Apply(CipherState& state, uint8_t* buffer, size_t count);

// One 16-byte block in place, followed by the key update.
void Cipher20Encrypt(CipherState& state, uint8_t* block);
void Cipher20Decrypt(CipherState& state, uint8_t* block);

// The keys of a file put aside while the authenticity record uses the ciphers
// under its own key. The whole state is kept (also the substitution table,
// which keying for the record replaces), so a file that is being deciphered
// goes on correctly after the record was checked in the middle of it.
struct SavedCipherState {
  CipherState state;
  int cipherVersion = 0;
};

SavedCipherState SaveCipherState(const CipherState& state, int cipherVersion);
// Puts the saved keys back, returns the saved cipher version and wipes the saved copy.
int RestoreCipherState(CipherState& state, SavedCipherState& saved);

// Overwrites all key material with zeros (not optimised away).
void WipeCipherState(CipherState& state);

// Overwrites count bytes with zeros (not optimised away); for copies of passwords.
void WipeBytes(void* bytes, size_t count);

}  // namespace zab
