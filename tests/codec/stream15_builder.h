// Writes 1.5 streams for the unpacker tests: a model of the decoder's adaptive state, run
// forwards, that turns literals and copies into the bits that decode to them.
//
// The program has no packer for the method, so the tests build their streams here. The
// builder keeps its own copy of every table and average the decoder keeps (written from the
// format's rules, not from the decoder's code) and the window, so that Output() is what the
// stream must decode to. Flag bits are gathered into flag bytes, which stand in the stream
// where the decoder reads them, ahead of the symbols they govern.
//
//   Stream15Builder b;
//   b.Literal('a'); b.ShortMatch(3, 1);     // "aaaa"
//   std::vector<uint8_t> packed = b.Finish();
//   b.NextFile();                           // a solid file continues from the state
//
// A request the stream cannot express (a distance no code reaches, say) throws
// std::logic_error: it is a fault of the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/format15.h"

namespace zab::test {

class Stream15Builder {
 public:
  Stream15Builder();

  // A literal byte. In literal mode it goes as a literal-mode place (leaving literal mode
  // first when its rank cannot be sent there).
  void Literal(uint8_t byte);
  void Literals(const std::string& text);
  // Short match k < 9: length 2..10, distance one of the short-distance ranks (1..256).
  void ShortMatch(uint32_t length, uint32_t distance);
  // Long match: the final length and a distance below 32768.
  void LongMatch(uint32_t length, uint32_t distance);
  // Short codes 10..13: the recent distance `back` (1 = newest) with the final length.
  void OldDistance(int back, uint32_t length);
  // Short code 14: distance 0x8000..0xFFFF, length 5..260 (needs shortTableSwitch 1).
  void FarMatch(uint32_t length, uint32_t distance);
  // Short code 9: the last match again.
  void Repeat();
  // The single repeat bit a short match reads while repeatCount is 2.
  void RepeatBit();
  // Short code 10 with length 0x101: flips shortTableSwitch.
  void TableSwitch();
  // In literal mode: end it, or a copy of 3 or 4 bytes.
  void LiteralModeEnd();
  void LiteralModeCopy(uint32_t length, uint32_t distance);

  // The current file's packed bytes (the bits, zero-padded to a byte).
  std::vector<uint8_t> Finish();
  // The next file of a solid archive: the model keeps its state, the stream starts anew.
  void NextFile();

  // What the current file decodes to.
  const std::vector<uint8_t>& Output() const { return output_; }
  bool LiteralMode() const { return literalMode_; }
  int ShortTableSwitch() const { return shortTableSwitch_; }
  uint8_t RepeatCount() const { return repeatCount_; }
  uint16_t AvgLiteralPlace() const { return avgLiteralPlace_; }
  uint16_t AvgShortLen() const { return avgShortLen_; }
  uint16_t AvgLongLen() const { return avgLongLen_; }
  uint16_t FarThreshold() const { return farThreshold_; }
  bool MatchWeightAbove() const { return matchWeight_ > literalWeight_; }
  // Literal renumberings so far (each one a counter that ran past 0xA1).
  int LiteralRenumbers() const { return literalRenumbers_; }

 private:
  struct Piece {
    uint32_t bits = 0;
    int count = 0;
  };

  void Put(uint32_t bits, int count);
  void PutPlace(const format15::LimitTable& table, uint32_t value);
  void TakeFlag(bool flag);
  void CloseFlagSlot();
  void OutputLiteral(uint32_t place);
  void ShortCode(int k);
  void MatchFlags();  // the flags of a short match (and leaving literal mode)
  void LongFlags();
  void Copy(uint32_t distance, uint32_t length, bool isMatch);
  void Push(uint32_t distance);
  const format15::LimitTable& LiteralTable() const;

  // Bits of the current file; a flag slot is a piece filled in when its byte is complete.
  std::vector<Piece> pieces_;
  int slotPiece_ = -1;
  uint8_t slotValue_ = 0;
  int flagsLeft_ = 8;
  bool anyOp_ = false;

  std::vector<uint8_t> window_;
  uint32_t pos_ = 0;
  std::vector<uint8_t> output_;

  uint16_t literalRanks_[256];
  uint16_t longDistRanks_[256];
  uint16_t flagRanks_[256];
  uint8_t shortDistRanks_[256];
  uint8_t literalNext_[256] = {};
  uint8_t longDistNext_[256] = {};
  uint8_t flagNext_[256] = {};
  uint16_t avgLiteralPlace_ = 0x3500;
  uint16_t avgLongDistPlace_ = 0;
  uint16_t avgShortLen_ = 0;
  uint16_t avgLongLen_ = 0;
  uint16_t avgLongZero_ = 0;
  int literalWeight_ = 0x80;
  int matchWeight_ = 0x80;
  uint8_t literalRun_ = 0;
  bool literalMode_ = false;
  int shortTableSwitch_ = 0;
  uint8_t repeatCount_ = 0;
  uint16_t farThreshold_ = 0x2001;
  uint16_t recent_[4] = {};
  int recentIndex_ = 0;
  uint32_t lastLength_ = 0;
  uint32_t lastDistance_ = 0;
  int literalRenumbers_ = 0;
};

// Decodes a limits table the way the format says, for `v` (the next 16 bits): the value and
// the code length.
struct LimitDecode {
  uint32_t value;
  int length;
};
LimitDecode DecodeLimits(const format15::LimitTable& table, uint32_t v);

}  // namespace zab::test
