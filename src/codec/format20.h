// Constants of the 2.0 compressed stream, shared by the packer and the unpackers.
//
// The stream is most significant bit first. A table transmission carries an audio
// bit, a keep bit, (audio) a 2-bit channel count, 19 bit-length code lengths of 4 bits,
// then the code lengths of the new tables coded as deltas (mod 16) against the previous
// ones with run codes. An LZ block uses three tables (main, distance, length); an audio
// block one 257-symbol table per channel.
#pragma once

#include <cstdint>

namespace zab::format20 {

// --- Alphabets -------------------------------------------------------------------------
constexpr int kMainSymbols = 298;       // literals 0..255, then the codes below, 28 match slots
constexpr int kDistSymbols = 48;        // distance slots of the large-dictionary stream
constexpr int kDistSymbols64K = 32;     // distance slots a 64 KB window can use
constexpr int kLengthSymbols = 28;      // length slots after an old-distance code
constexpr int kBitLengthSymbols = 19;   // symbols of the code-length code
constexpr int kAudioSymbols = 257;      // deltas 0..255 and the table switch 256
constexpr int kMaxAudioChannels = 4;    // channel count is sent as 2 bits (value + 1)
constexpr int kMaxCodeLength = 15;      // longest Huffman code
constexpr int kBitLengthFieldBits = 4;  // each of the 19 bit-length code lengths
constexpr int kChannelFieldBits = 2;    // channel count - 1 in an audio transmission

// Table layout of a transmission.
constexpr int kLzTableSize = kMainSymbols + kDistSymbols + kLengthSymbols;  // 374
constexpr int kMainTableOffset = 0;                                         // main lengths
constexpr int kDistTableOffset = kMainSymbols;                              // 298: distances
constexpr int kLengthTableOffset = kMainSymbols + kDistSymbols;             // 346: lengths
constexpr int kTableArea = kAudioSymbols * kMaxAudioChannels;  // 1028: previous lengths kept

// --- Main symbol kinds ----------------------------------------------------------------
constexpr int kLiteralCount = 256;      // 0..255: literal byte
constexpr int kRepeatLast = 256;        // copy again with the last length and distance
constexpr int kOldDistFirst = 257;      // 257..260: one of the 4 recent distances (257 newest)
constexpr int kOldDistCount = 4;        // size of the recent-distance ring
constexpr int kShortDistFirst = 261;    // 261..268: length 2, short distance slot m - 261
constexpr int kShortDistCount = 8;      // short distance slots
constexpr int kTableSwitch = 269;       // a table transmission follows
constexpr int kMatchFirst = 270;        // 270..297: match, length slot m - 270
constexpr int kAudioTableSwitch = 256;  // in an audio table: a table transmission follows

// --- Code-length code symbols ---------------------------------------------------------
constexpr int kBlDeltaCount = 16;     // 0..15: new length = (symbol + previous) mod 16
constexpr int kBlRepeatPrev = 16;     // repeat the previous entry (3..6 times)
constexpr int kBlRepeatBits = 2;      //   its extra bits
constexpr int kBlRepeatMin = 3;       //   count = extra + 3
constexpr int kBlRepeatMax = 6;       //   longest repeat run
constexpr int kBlZerosShort = 17;     // 3..10 zeros
constexpr int kBlZerosShortBits = 3;  //   its extra bits
constexpr int kBlZerosShortMin = 3;   //   count = extra + 3
constexpr int kBlZerosShortMax = 10;  //   longest short zero run
constexpr int kBlZerosLong = 18;      // 11..138 zeros
constexpr int kBlZerosLongBits = 7;   //   its extra bits
constexpr int kBlZerosLongMin = 11;   //   count = extra + 11
constexpr int kBlZerosLongMax = 138;  //   longest zero run

// --- Lengths --------------------------------------------------------------------------
constexpr int kMatchMinLength = 3;              // a new-distance match: lengthBase + 3 + extra
constexpr int kOldDistMinLength = 2;            // an old-distance match: lengthBase + 2 + extra
constexpr int kShortMatchLength = 2;            // a short-distance match
constexpr uint32_t kOldDistLongerFrom = 0x101;  // old distance >= this: length + 1
constexpr uint32_t kLongerFrom = 0x2000;        // any distance >= this: length + 1
constexpr uint32_t kLongestFrom = 0x40000;      // any distance >= this: length + 1 more

constexpr uint8_t kLengthBase[kLengthSymbols] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                                 12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                                 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// --- Distances ------------------------------------------------------------------------
// distance = kDistBase[slot] + 1 + extra bits.
constexpr uint32_t kDistBase[kDistSymbols] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistExtra[kDistSymbols] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Short distances (codes 261..268): distance = kShortDistBase[slot] + 1 + extra bits.
constexpr uint8_t kShortDistBase[kShortDistCount] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistExtra[kShortDistCount] = {2, 2, 3, 4, 5, 6, 6, 6};

// --- Windows and buffers --------------------------------------------------------------
constexpr uint32_t kWindow64K = 0x10000;     // window of dictionary code 0
constexpr uint32_t kWindowMask64K = 0xFFFF;  // positions wrap at 64 KB
constexpr int kMaxDictionaryCode = 6;        // codes 1..6: 128 KB .. 1 MB (large decoder)
constexpr uint32_t kPageSize = 0x10000;      // a history page: the unit of the memory rule
constexpr int kHistoryPages = 16;            // pages behind the working window
constexpr uint32_t kMaxDistance = 0x100000;  // 1 MB: farthest reach of slot 47
constexpr uint32_t DictionarySize(int code) { return kWindow64K << code; }  // 64 KB << code

constexpr int kInBufferSize = 8192;  // unpacker input buffer; first read asks this much
constexpr int kRefillKeep = 32;      // bytes moved to the front on a refill
constexpr int kRefillSize = kInBufferSize - kRefillKeep;  // 8160: later reads ask this much
constexpr int kRefillBeforeSymbol = 8162;  // refill when inPos exceeds this (main loop)
constexpr int kRefillBeforeTables = 8167;  // ... at the start of a table transmission
constexpr int kRefillInTables = 8187;      // ... before each code-length symbol
constexpr int kFlushDistance = 270;        // flush when fewer than this many bytes are free
constexpr int kPostLoopMinBytes = 5;       // bytes needed to look for a trailing table switch
constexpr int kPackOutFlush = 8176;        // packer hands its out buffer over at this count

// --- Audio predictor ------------------------------------------------------------------
constexpr int kAudioWeights = 5;      // weights: 4 past deltas and the shared delta
constexpr int kAudioPastDeltas = 4;   // past delta terms per channel
constexpr int kAudioErrorSums = 11;   // candidate weight moves compared
constexpr int kAudioAdaptEvery = 32;  // bytes of a channel between adaptations
constexpr int kAudioWeightMin = -16;  // a weight at or above this may move down
constexpr int kAudioWeightMax = 16;   // a weight below this may move up

}  // namespace zab::format20
