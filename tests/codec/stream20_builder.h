// Test-side writer of 2.0 streams: a bit writer, table transmissions and symbols.
//
// Tests state exact streams with it: which tables are sent (with the keep bit and the
// lengths coded against the previous ones), then literals, matches of every kind and audio
// deltas. The builder codes what it is told; it does not check that the result makes sense,
// so it can also write the odd streams a damaged archive holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/format20.h"

namespace zab::test {

class BitWriter {
 public:
  // Appends the `count` low bits of value, most significant first.
  void Put(int count, uint32_t value);
  // Pads to a byte boundary with zero bits.
  void AlignToByte();
  // The bytes written so far (the last one padded with zeros).
  std::vector<uint8_t> Bytes() const;
  size_t BitCount() const { return bitCount_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bitCount_ = 0;
};

// Code lengths of one table transmission.
struct LzTables {
  std::vector<uint8_t> main = std::vector<uint8_t>(format20::kMainSymbols);
  std::vector<uint8_t> distance = std::vector<uint8_t>(format20::kDistSymbols);
  std::vector<uint8_t> length = std::vector<uint8_t>(format20::kLengthSymbols);
  // Complete codes over every symbol, nearly flat (8/9, 5/6 and 4/5 bits).
  static LzTables Flat();
};

class Stream20Builder {
 public:
  Stream20Builder();

  // A table transmission for an LZ block. keep: code the lengths against the previous
  // transmission (else against zeros). useRuns: use the run codes 16..18 where they fit.
  void LzTablesOut(const LzTables& tables, bool keep = false, bool useRuns = true);
  // A table transmission for an audio block of `channels` tables of 257 lengths each.
  void AudioTablesOut(const std::vector<std::vector<uint8_t>>& tables, bool keep = false);
  // Flat complete audio codes (255 symbols of 8 bits, 2 of 9).
  static std::vector<uint8_t> FlatAudioLengths();

  void Literal(uint8_t byte);
  void Literals(const std::vector<uint8_t>& bytes);
  // A new-distance match (codes 270..297): length 3..260 as the decoder will copy it
  // (with its distance adjustments), distance 1..1048576.
  void Match(uint32_t length, uint32_t distance);
  // A length-2 match at distance 1..256 (codes 261..268).
  void ShortMatch(uint32_t distance);
  // Code 256: copy again with the last length and distance.
  void Repeat();
  // Codes 257..260: age 0 (newest) .. 3 of the recent distances; the length as copied,
  // with the adjustments for the given distance.
  void OldMatch(int age, uint32_t length, uint32_t distance);
  // Code 269 (LZ) or the table switch of the current audio channel's table.
  void TableSwitch();
  // An audio delta of the channel whose table is to be used.
  void AudioSymbol(int channel, int symbol);
  void AudioTableSwitch(int channel);
  // A raw main-table symbol.
  void MainSymbol(int symbol);

  BitWriter& Bits() { return bits_; }
  std::vector<uint8_t> Bytes() const { return bits_.Bytes(); }
  // Ends a file's data: the bytes so far (the last one zero-padded); the next file's data
  // start with a fresh byte and go on with the tables and previous lengths in force.
  std::vector<uint8_t> TakeBytes() {
    std::vector<uint8_t> bytes = bits_.Bytes();
    bits_ = BitWriter();
    return bytes;
  }

 private:
  void PutCode(const std::vector<uint8_t>& lengths, const std::vector<uint16_t>& codes, int symbol);
  void TablesOut(bool audio, bool keep, int channels, const std::vector<uint8_t>& table,
                 bool useRuns);
  void SetLzCodes(const LzTables& tables);

  BitWriter bits_;
  std::vector<uint8_t> prev_;  // 1028 previous lengths, as the decoder keeps them
  LzTables lz_;
  std::vector<uint16_t> mainCodes_, distanceCodes_, lengthCodes_;
  std::vector<std::vector<uint8_t>> audioLengths_;
  std::vector<std::vector<uint16_t>> audioCodes_;
};

// A simple greedy packer for tests and benchmarks: hash-chain matches in a 64 KB window
// (or larger with maxDistance), old-distance and repeat codes, tables rebuilt every
// `blockSymbols` symbols from the symbol counts. Produces valid streams, not the system's
// own packer output.
std::vector<uint8_t> GreedyPack20(const std::vector<uint8_t>& data, uint32_t maxDistance = 65535,
                                  int blockSymbols = 16384);

// Huffman code lengths (at most 15 bits) for symbol counts; every symbol with a count gets a
// code, and at least two symbols do.
std::vector<uint8_t> CodeLengthsFor(const std::vector<uint32_t>& counts);

}  // namespace zab::test
