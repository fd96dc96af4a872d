/*
 * Turns table lengths and symbols into a packed bit stream, and packs whole buffers through the
 * same calls. BitWriter gathers bits; Stream20Builder looks each symbol up in the codes of the
 * tables last sent and appends its code and extra bits. A table transmission must therefore come
 * before the symbols that use it, and it also updates prev_, against which the next transmission's
 * lengths may be coded. GreedyPack20 first parses its input into tokens, then for each block
 * counts the symbols, derives code lengths with CodeLengthsFor, sends the tables and replays the
 * tokens.
 */
#include "codec/stream20_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>

#include "codec/canonical.h"

namespace zab::test {

using namespace format20;

// Bits fill each byte from 0x80 downwards: Put(3, 5) on an empty writer leaves 0xA0. Bits of value
// above count are ignored, and a count of 0 writes nothing, which is how slots without extra bits
// pass through.
void BitWriter::Put(int count, uint32_t value) {
  for (int bit = count - 1; bit >= 0; bit--) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if ((value >> bit) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
    bitCount_++;
  }
}

// Only the counter moves, 11 to 16 for instance, because each byte is appended as zero and its
// unwritten bits already are the padding. An aligned count stays as it is.
void BitWriter::AlignToByte() { bitCount_ = (bitCount_ + 7) / 8 * 8; }

std::vector<uint8_t> BitWriter::Bytes() const { return bytes_; }

LzTables LzTables::Flat() {
  LzTables t;
  // The split fills the code space exactly: 214 codes of 8 bits and 84 of 9 take 214 * 2 + 84 =
  // 512 of the 512 nine-bit values.
  for (int i = 0; i < kMainSymbols; i++) t.main[i] = i < 214 ? 8 : 9;
  for (int i = 0; i < kDistSymbols; i++) t.distance[i] = i < 16 ? 5 : 6;
  for (int i = 0; i < kLengthSymbols; i++) t.length[i] = i < 4 ? 4 : 5;
  return t;
}

std::vector<uint8_t> Stream20Builder::FlatAudioLengths() {
  std::vector<uint8_t> lengths(kAudioSymbols);
  for (int i = 0; i < kAudioSymbols; i++) lengths[i] = i < 255 ? 8 : 9;
  return lengths;
}

Stream20Builder::Stream20Builder() : prev_(kTableArea, 0) {}

std::vector<uint8_t> CodeLengthsFor(const std::vector<uint32_t>& countsIn) {
  std::vector<uint64_t> counts(countsIn.begin(), countsIn.end());
  int used = 0;
  for (uint64_t c : counts) used += c != 0;
  // A tree with a single leaf would give that symbol length 0, which means no code. Unused
  // symbols, lowest first, get a count of 1 until two are in use; all-zero counts give symbols 0
  // and 1 one bit each.
  if (used < 2) {
    for (size_t i = 0; i < counts.size() && used < 2; i++)
      if (counts[i] == 0) counts[i] = 1, used++;
  }
  // Each round builds a full tree; if it is too deep, the counts are flattened and the tree is
  // built again.
  for (;;) {
    // Plain Huffman by a min-heap over (count, node).
    size_t n = counts.size();
    // Leaves are nodes 0..n-1 and merged nodes are numbered from n; at most n - 1 merges happen,
    // so 2n entries suffice. The root keeps -1, which ends the depth walk below.
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    // Equal counts are ordered by node number, so the same counts give the same lengths on every
    // run.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (size_t i = 0; i < n; i++)
      if (counts[i]) heap.push({counts[i], static_cast<int>(i)});
    int next = static_cast<int>(n);
    while (heap.size() > 1) {
      Item a = heap.top();
      heap.pop();
      Item b = heap.top();
      heap.pop();
      parent[a.second] = parent[b.second] = next;
      heap.push({a.first + b.first, next++});
    }
    std::vector<uint8_t> lengths(n, 0);
    int longest = 0;
    for (size_t i = 0; i < n; i++) {
      if (!counts[i]) continue;
      int depth = 0;
      for (int node = static_cast<int>(i); parent[node] != -1; node = parent[node]) depth++;
      lengths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= kMaxCodeLength) return lengths;
    // Halving narrows the ratios between counts, which shortens the deepest path. Rounding up
    // keeps a count of 1 at 1, so no used symbol loses its code.
    for (uint64_t& c : counts)
      if (c) c = (c + 1) / 2;
  }
}

void Stream20Builder::PutCode(const std::vector<uint8_t>& lengths,
                              const std::vector<uint16_t>& codes, int symbol) {
  bits_.Put(lengths[symbol], codes[symbol]);
}

// Sends the header bits, then the lengths of the code-length code, then the table in that code.
// The table may be no longer than prev_, and its lengths must lie in 0..15 to survive the
// modulo-16 differences.
void Stream20Builder::TablesOut(bool audio, bool keep, int channels,
                                const std::vector<uint8_t>& table, bool useRuns) {
  bits_.Put(1, audio ? 1 : 0);
  bits_.Put(1, keep ? 1 : 0);
  // Clearing comes before the differences are taken, so they become the plain lengths. It covers
  // the whole area, also beyond the end of this table.
  if (!keep) std::fill(prev_.begin(), prev_.end(), 0);
  if (audio) bits_.Put(kChannelFieldBits, static_cast<uint32_t>(channels - 1));

  // Code-length symbols with their extra bits, as the packer chooses them.
  struct Item {
    int symbol, extraBits, extra;
  };
  // Items are collected before anything is written, since their counts determine the code that has
  // to precede them.
  std::vector<Item> items;
  const int size = static_cast<int>(table.size());
  for (int i = 0; i < size;) {
    // Runs look at the lengths themselves, not at the differences from prev_. They may cross from
    // one joined table into the next, and the size - 2 bound keeps the look-ahead inside the
    // table.
    if (useRuns && i < size - 2 && table[i] == 0 && table[i + 1] == 0 && table[i + 2] == 0) {
      int run = 3;
      while (i + run < size && run < kBlZerosLongMax && table[i + run] == 0) run++;
      if (run <= kBlZerosShortMax)
        items.push_back({kBlZerosShort, kBlZerosShortBits, run - kBlZerosShortMin});
      else
        items.push_back({kBlZerosLong, kBlZerosLongBits, run - kBlZerosLongMin});
      i += run;
    } else if (useRuns && i >= 1 && i < size - 2 && table[i] == table[i - 1] &&
               table[i] == table[i + 1] && table[i] == table[i + 2]) {
      // A repeat refers to the length just before it, so that one must go out first: 5 5 5 5
      // becomes one difference item and a repeat of three.
      int run = 3;
      while (i + run < size && run < kBlRepeatMax && table[i + run] == table[i]) run++;
      items.push_back({kBlRepeatPrev, kBlRepeatBits, run - kBlRepeatMin});
      i += run;
    } else {
      // The difference wraps modulo 16: going from 9 to 8 sends 15, and (9 + 15) & 15 is 8 again.
      items.push_back({(table[i] - prev_[i]) & 15, 0, 0});
      i++;
    }
  }
  std::vector<uint32_t> counts(kBitLengthSymbols, 0);
  for (const Item& item : items) counts[item.symbol]++;
  std::vector<uint8_t> blLengths = CodeLengthsFor(counts);
  std::vector<uint16_t> blCodes(kBitLengthSymbols);
  BuildCanonicalCodes(blLengths.data(), kBitLengthSymbols, blCodes.data());
  for (int i = 0; i < kBitLengthSymbols; i++) bits_.Put(kBitLengthFieldBits, blLengths[i]);
  for (const Item& item : items) {
    PutCode(blLengths, blCodes, item.symbol);
    if (item.extraBits) bits_.Put(item.extraBits, static_cast<uint32_t>(item.extra));
  }
  // Entries past the end of a shorter table keep their earlier values, and a later transmission
  // with keep set is coded against them.
  std::copy(table.begin(), table.end(), prev_.begin());
}

void Stream20Builder::SetLzCodes(const LzTables& tables) {
  lz_ = tables;
  mainCodes_.assign(kMainSymbols, 0);
  distanceCodes_.assign(kDistSymbols, 0);
  lengthCodes_.assign(kLengthSymbols, 0);
  BuildCanonicalCodes(lz_.main.data(), kMainSymbols, mainCodes_.data());
  BuildCanonicalCodes(lz_.distance.data(), kDistSymbols, distanceCodes_.data());
  BuildCanonicalCodes(lz_.length.data(), kLengthSymbols, lengthCodes_.data());
}

// The three tables are joined in the order main, distance, length and sent as one sequence. The
// new codes are installed only after that, and the audio tables are dropped.
void Stream20Builder::LzTablesOut(const LzTables& tables, bool keep, bool useRuns) {
  std::vector<uint8_t> table(tables.main);
  table.insert(table.end(), tables.distance.begin(), tables.distance.end());
  table.insert(table.end(), tables.length.begin(), tables.length.end());
  TablesOut(false, keep, 1, table, useRuns);
  SetLzCodes(tables);
  audioLengths_.clear();
}

// Channel k's lengths start at k * kAudioSymbols in the joined table. At least one table is
// needed, as the channel count is sent minus one.
void Stream20Builder::AudioTablesOut(const std::vector<std::vector<uint8_t>>& tables, bool keep) {
  std::vector<uint8_t> table;
  for (const auto& t : tables) table.insert(table.end(), t.begin(), t.end());
  TablesOut(true, keep, static_cast<int>(tables.size()), table, true);
  audioLengths_ = tables;
  audioCodes_.assign(tables.size(), std::vector<uint16_t>(kAudioSymbols));
  for (size_t k = 0; k < tables.size(); k++)
    BuildCanonicalCodes(audioLengths_[k].data(), kAudioSymbols, audioCodes_[k].data());
}

void Stream20Builder::MainSymbol(int symbol) { PutCode(lz_.main, mainCodes_, symbol); }

void Stream20Builder::Literal(uint8_t byte) { MainSymbol(byte); }

void Stream20Builder::Literals(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) Literal(b);
}

namespace {
// A length the format cannot express is a fault of the test that asks for it.
void CheckCode(uint32_t code, const char* what) {
  // The code is unsigned, so a length below the minimum wraps to a huge value and is caught here
  // as well.
  if (code > 255) {
    std::fprintf(stderr, "Stream20Builder: %s length out of range\n", what);
    std::abort();
  }
}

// Picks the last slot whose base does not exceed value; the callers send the remainder, value
// minus base, as the slot's extra bits.
template <size_t N, class T>
int SlotFor(const T (&bases)[N], uint32_t value) {
  int slot = 0;
  for (int s = 0; s < static_cast<int>(N); s++)
    if (bases[s] <= value) slot = s;
  return slot;
}
}  // namespace

// The length is coded less one for each distance threshold reached: length 10 has code 7 below
// both thresholds and 5 above both. The order is length slot, length extra bits, distance slot,
// distance extra bits.
void Stream20Builder::Match(uint32_t length, uint32_t distance) {
  uint32_t code = length - kMatchMinLength - (distance >= kLongerFrom) - (distance >= kLongestFrom);
  CheckCode(code, "match");
  int slot = SlotFor(kLengthBase, code);
  MainSymbol(kMatchFirst + slot);
  bits_.Put(kLengthExtra[slot], code - kLengthBase[slot]);
  uint32_t value = distance - 1;
  int distSlot = SlotFor(kDistBase, value);
  PutCode(lz_.distance, distanceCodes_, distSlot);
  bits_.Put(kDistExtra[distSlot], value - kDistBase[distSlot]);
}

void Stream20Builder::ShortMatch(uint32_t distance) {
  uint32_t value = distance - 1;
  int slot = SlotFor(kShortDistBase, value);
  MainSymbol(kShortDistFirst + slot);
  bits_.Put(kShortDistExtra[slot], value - kShortDistBase[slot]);
}

void Stream20Builder::Repeat() { MainSymbol(kRepeatLast); }

// The distance itself is not written; it only sets the length adjustment, so it must be the one
// that age refers to. The length slot goes through the length table, not the main one.
void Stream20Builder::OldMatch(int age, uint32_t length, uint32_t distance) {
  MainSymbol(kOldDistFirst + age);
  uint32_t code = length - kOldDistMinLength - (distance >= kOldDistLongerFrom) -
                  (distance >= kLongerFrom) - (distance >= kLongestFrom);
  CheckCode(code, "old-distance match");
  int slot = SlotFor(kLengthBase, code);
  PutCode(lz_.length, lengthCodes_, slot);
  bits_.Put(kLengthExtra[slot], code - kLengthBase[slot]);
}

void Stream20Builder::TableSwitch() { MainSymbol(kTableSwitch); }

void Stream20Builder::AudioSymbol(int channel, int symbol) {
  PutCode(audioLengths_[channel], audioCodes_[channel], symbol);
}

void Stream20Builder::AudioTableSwitch(int channel) { AudioSymbol(channel, kAudioTableSwitch); }

// --- GreedyPack20 ------------------------------------------------------------------------

namespace {

// One parsed step of the packer, kept so that a block's symbols can be counted before its tables
// are sent.
struct Token {
  enum Kind { kLiteral, kMatch, kShort, kRepeat, kOld } kind;
  uint32_t length = 0;
  uint32_t distance = 0;
  int age = 0;
  uint8_t byte = 0;
};

// Must agree with the arithmetic in Stream20Builder::Match. Otherwise the counts would fall on
// another slot, and the slot really sent might have no code and write no bits for its symbol.
uint32_t MatchCode(uint32_t length, uint32_t distance) {
  return length - kMatchMinLength - (distance >= kLongerFrom) - (distance >= kLongestFrom);
}

}  // namespace

std::vector<uint8_t> GreedyPack20(const std::vector<uint8_t>& data, uint32_t maxDistance,
                                  int blockSymbols) {
  constexpr int kHashBits = 16;
  constexpr int kDepth = 24;
  constexpr uint32_t kMaxLength = 257;
  const size_t n = data.size();
  // head holds the newest position for each hash and chain the one before it; -1 ends a chain.
  std::vector<int32_t> head(size_t{1} << kHashBits, -1);
  std::vector<int32_t> chain(n, -1);
  auto hash = [&](size_t p) {
    return ((data[p] << 10) ^ (data[p + 1] << 5) ^ data[p + 2]) & ((1u << kHashBits) - 1);
  };
  auto insert = [&](size_t p) {
    // The hash reads three bytes, so the last two positions are never entered.
    if (p + 2 < n) {
      uint32_t h = hash(p);
      chain[p] = head[h];
      head[h] = static_cast<int32_t>(p);
    }
  };

  std::vector<Token> tokens;
  uint32_t recent[4] = {};
  int recentIndex = 0;
  uint32_t lastLength = 0, lastDistance = 0;
  size_t p = 0;
  while (p < n) {
    uint32_t bestLength = 0, bestDistance = 0;
    if (p + 2 < n) {
      int steps = 0;
      // Positions along a chain only get older, so the first distance beyond the limit ends the
      // search. Hashes can collide, hence the byte comparison.
      for (int32_t q = head[hash(p)]; q >= 0 && steps < kDepth; q = chain[q], steps++) {
        uint32_t distance = static_cast<uint32_t>(p - q);
        if (distance > maxDistance) break;
        // The match may run past p into its own output: "aaaaa" becomes one literal and a match of
        // length 4 at distance 1.
        uint32_t len = 0;
        while (len < kMaxLength && p + len < n && data[q + len] == data[p + len]) len++;
        // Shorter matches at these distances would make the length code negative.
        uint32_t minLength = distance >= kLongestFrom ? 5 : distance >= kLongerFrom ? 4 : 3;
        if (len >= minLength && len > bestLength) {
          bestLength = len;
          bestDistance = distance;
        }
      }
    }
    if (bestLength == 0) {
      tokens.push_back({Token::kLiteral, 0, 0, 0, data[p]});
      insert(p);
      p++;
      continue;
    }
    // Every covered position is entered, so later matches can start inside this one.
    for (size_t k = 0; k < bestLength; k++) insert(p + k);
    p += bestLength;
    auto push = [&](uint32_t d) { recent[recentIndex++ & 3] = d; };
    // lastDistance starts at 0, which no match has, so the first match cannot become a repeat.
    // Repeats enter their distance in the ring too, and ages count them.
    if (bestDistance == lastDistance && bestLength == lastLength) {
      tokens.push_back({Token::kRepeat, bestLength, bestDistance});
      push(bestDistance);
      continue;
    }
    lastDistance = bestDistance;
    lastLength = bestLength;
    int age = -1;
    // Age 0 is the slot written last; the mask also handles the index -1 before the first push.
    // Unfilled slots hold 0 and match no distance.
    for (int a = 0; a < 4; a++)
      if (recent[(recentIndex - 1 - a) & 3] == bestDistance) {
        age = a;
        break;
      }
    uint32_t oldMin = kOldDistMinLength + (bestDistance >= kOldDistLongerFrom) +
                      (bestDistance >= kLongerFrom) + (bestDistance >= kLongestFrom);
    // The length code must lie in 0..255, and testing the lower bound first keeps the unsigned
    // subtraction from wrapping. A length that does not fit goes out as a new-distance match.
    if (age >= 0 && bestLength >= oldMin && bestLength - oldMin <= 255) {
      Token t{Token::kOld, bestLength, bestDistance};
      t.age = age;
      tokens.push_back(t);
    } else {
      tokens.push_back({Token::kMatch, bestLength, bestDistance});
    }
    push(bestDistance);
  }

  Stream20Builder builder;
  int lengthSlotOf[256];
  for (uint32_t c = 0; c < 256; c++) lengthSlotOf[c] = 0;
  for (uint32_t c = 0; c < 256; c++)
    for (int s = 0; s < kLengthSymbols; s++)
      if (kLengthBase[s] <= c) lengthSlotOf[c] = s;
  auto distSlot = [](uint32_t value) {
    int slot = 0;
    for (int s = 0; s < kDistSymbols; s++)
      if (kDistBase[s] <= value) slot = s;
    return slot;
  };

  bool first = true;
  // The first flag lets empty input through once, giving tables without symbols. blockSymbols must
  // be positive for the loop to advance.
  for (size_t start = 0; start < tokens.size() || first; start += blockSymbols) {
    size_t end = std::min(tokens.size(), start + blockSymbols);
    std::vector<uint32_t> mainCounts(kMainSymbols), distCounts(kDistSymbols),
        lengthCounts(kLengthSymbols);
    // The switch to the next block is sent with this block's codes, so it needs a code even though
    // no token stands for it.
    mainCounts[kTableSwitch] = 1;
    for (size_t i = start; i < end; i++) {
      const Token& t = tokens[i];
      switch (t.kind) {
        case Token::kLiteral:
          mainCounts[t.byte]++;
          break;
        case Token::kRepeat:
          mainCounts[kRepeatLast]++;
          break;
        case Token::kShort:
          break;
        case Token::kOld: {
          mainCounts[kOldDistFirst + t.age]++;
          uint32_t code = t.length - kOldDistMinLength - (t.distance >= kOldDistLongerFrom) -
                          (t.distance >= kLongerFrom) - (t.distance >= kLongestFrom);
          lengthCounts[lengthSlotOf[code]]++;
          break;
        }
        case Token::kMatch:
          mainCounts[kMatchFirst + lengthSlotOf[MatchCode(t.length, t.distance)]]++;
          distCounts[distSlot(t.distance - 1)]++;
          break;
      }
    }
    LzTables tables;
    tables.main = CodeLengthsFor(mainCounts);
    tables.distance = CodeLengthsFor(distCounts);
    tables.length = CodeLengthsFor(lengthCounts);
    // Has to precede LzTablesOut, which replaces the codes the switch symbol is written in.
    if (!first) builder.TableSwitch();
    builder.LzTablesOut(tables, false);
    first = false;
    for (size_t i = start; i < end; i++) {
      const Token& t = tokens[i];
      switch (t.kind) {
        case Token::kLiteral:
          builder.Literal(t.byte);
          break;
        case Token::kRepeat:
          builder.Repeat();
          break;
        case Token::kShort:
          builder.ShortMatch(t.distance);
          break;
        case Token::kOld:
          builder.OldMatch(t.age, t.length, t.distance);
          break;
        case Token::kMatch:
          builder.Match(t.length, t.distance);
          break;
      }
    }
    if (end >= tokens.size()) break;
  }
  return builder.Bytes();
}

}  // namespace zab::test
