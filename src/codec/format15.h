// Constants of the 1.5 compressed stream: its fixed code tables and thresholds.
//
// The stream is most significant bit first and carries no tables of its own. Places in
// adaptive rank tables are sent with fixed codes described by "limits" tables: the next 16
// bits, cut to 12 (v = peek & 0xFFF0), are compared with an ascending list of limits; the
// number i of limits not above v gives the code length n = start + i, and the value is
// ((v - limits[i - 1]) >> (16 - n)) + positions[n]. Short matches use a small fixed prefix
// code read from the next 8 bits.
#pragma once

#include <cstdint>

namespace zab::format15 {

// --- Buffers ---------------------------------------------------------------------------
constexpr uint32_t kWindowSize = 0x10000;      // 64 KB history ring, 16-bit positions
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr int kInBufferSize = 4096;            // packed-data buffer; the first read asks this
constexpr int kRefillAt = 4084;                // refill when the byte position reaches this
constexpr uint32_t kFlushRoom = 272;           // flush when at most this many bytes are free
constexpr int kMaxStepBits = 56;               // most bits one main-loop step can consume
constexpr uint32_t kMaxCopyLength = 267;       // longest copy (255 + 3 + 1 + 8)

// --- Rank tables -----------------------------------------------------------------------
constexpr int kRankSize = 256;                 // entries of every rank and next-place table
constexpr uint8_t kLiteralCounterLimit = 0xA1; // a literal counter above this renumbers
constexpr int kRenumberGroup = 32;             // ranks per counter value after renumbering

// --- Adaptive state: start values and thresholds ----------------------------------------
constexpr uint16_t kStartLiteralPlace = 0x3500;  // avgLiteralPlace after a reset
constexpr uint16_t kNearFarThreshold = 0x2001;   // farThreshold after a reset and by default
constexpr uint16_t kFarFarThreshold = 0x7F00;    // farThreshold when long zero-length matches are common
constexpr uint8_t kStartWeight = 0x80;           // literalWeight and matchWeight after a reset
constexpr int kWeightStep = 16;                  // a literal or long match adds this to its weight
constexpr uint8_t kWeightRestart = 0x90;         // a weight that passes 255 restarts here
constexpr uint16_t kShortTable2From = 37;        // avgShortLen from which short code 2 applies
constexpr uint16_t kLongLenTable2From = 122;     // avgLongLen from which lenTable2 codes lengths
constexpr uint16_t kLongLenTable1From = 64;      // avgLongLen from which lenTable1 codes lengths
constexpr uint8_t kLiteralModeRun = 16;          // literalRun from which literal mode may start
constexpr uint32_t kNearDistance = 256;          // distances up to this are "near"
constexpr uint16_t kLongZeroFar = 0xB0;          // avgLongZero above this makes farThreshold far
constexpr uint8_t kLiteralPlaceFar = 0x2A;       // avgLiteralPlace high byte for a far threshold
constexpr uint16_t kLongLenShort = 0x40;         //   ... together with avgLongLen below this
constexpr int kRecentDistances = 4;              // ring of recent distances
constexpr uint32_t kTableSwitchLength = 0x101;   // short code 10 with this length flips tables
constexpr int kRepeatBitAt = 2;                  // repeatCount at which a short match first reads a repeat bit

// --- Fixed code tables ----------------------------------------------------------------
struct LimitTable {
  int start;               // code length when no limit is passed
  int limitCount;
  uint16_t limits[12];     // ascending, left-justified 16-bit bounds
  uint8_t positions[13];   // value offset by code length n (index 0..12)
};

// Lengths of short old-distance matches and long matches.
constexpr LimitTable kLenTable1 = {
    2, 11,
    {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
    {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
constexpr LimitTable kLenTable2 = {
    3, 10,
    {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
    {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
// Places in the rank tables.
constexpr LimitTable kPlaceTable0 = {
    4, 9,
    {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
    {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
constexpr LimitTable kPlaceTable1 = {
    5, 8,
    {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
constexpr LimitTable kPlaceTable2 = {
    5, 8,
    {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
constexpr LimitTable kPlaceTable3 = {
    6, 7,
    {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
constexpr LimitTable kPlaceTable4 = {
    8, 6,
    {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// The literal place table by the high byte of avgLiteralPlace: below 14, 54, 94, 118, else 4.
constexpr uint8_t kLiteralTableBounds[4] = {14, 54, 94, 118};
// The long-distance place table by the high byte of avgLongDistPlace: above 0x28 table 2,
// above 6 table 1, else table 0.
constexpr uint8_t kLongDistTable2Above = 0x28;
constexpr uint8_t kLongDistTable1Above = 6;

// The longest code a limits table can give: v never exceeds 0xFFF0.
constexpr int LongestCode(const LimitTable& table) {
  int passed = 0;
  while (passed < table.limitCount && table.limits[passed] <= 0xFFF0) passed++;
  return table.start + passed;
}
static_assert(LongestCode(kLenTable1) <= 12 && LongestCode(kLenTable2) <= 12 &&
                  LongestCode(kPlaceTable0) <= 12 && LongestCode(kPlaceTable1) <= 12 &&
                  LongestCode(kPlaceTable2) <= 12 && LongestCode(kPlaceTable3) <= 12 &&
                  LongestCode(kPlaceTable4) <= 12,
              "every code length indexes the 13 positions");

// Short-match codes, index k = 0..14: the code is the top shortLen[k] bits of shortCode[k].
// The entries marked below are one bit longer while shortTableSwitch is 1.
constexpr int kShortCodes = 15;
constexpr uint8_t kShortLen1[kShortCodes] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortCode1[kShortCodes] = {0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE,
                                              0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};
constexpr uint8_t kShortLen2[kShortCodes] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
constexpr uint8_t kShortCode2[kShortCodes] = {0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8,
                                              0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};
constexpr int kSwitchedIndex1 = 1;  // shortLen1[1] = 3 + shortTableSwitch
constexpr int kSwitchedIndex2 = 3;  // shortLen2[3] = 3 + shortTableSwitch
constexpr int kRepeatCode = 9;      // copy again with the last match
constexpr int kOldDistFirst = 10;   // 10..13: recent distance 1..4 back
constexpr int kFarCode = 14;        // distance of 15 bits | 0x8000, lenTable2 + 5
constexpr uint32_t kFarCodeMinLength = 5;
constexpr uint32_t kOldDistMinLength = 2;
constexpr uint32_t kShortMinLength = 2;  // k < 9: length k + 2
constexpr uint32_t kLongMinLength = 3;   // long match: coded length + 3
constexpr uint32_t kNearBonus = 8;       // long match with a near distance: 8 more

}  // namespace zab::format15
