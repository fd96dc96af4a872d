// The near-optimal parse of the best packing level.
//
// The parser takes the stretches the LZ front end hands it in chunks of up to kChunk
// positions. For a chunk it first runs the binary-tree finder over every position
// (entering each one), keeping all the matches it reports: for each length the nearest
// distance. Then it finds the cheapest way through the chunk under a cost model, front
// to back: every position is reached by the cheapest path found so far, and from there
// a literal, every length of every match, and every length at each of the four old
// distances of that path (checked against the window directly) lead further on, each
// priced as the token the front end will write for it in that path's distance state (a
// repeat, an old-distance match, a short or a new match, with the format's length
// rules). A match of kNiceLength bytes or more is taken as it is, without looking at the
// positions inside it.
//
// The cost model is the bits the Huffman back end would spend: first the code lengths of
// the block it coded last (or, for the first block, estimates from the chunk's bytes),
// then, for a second (and third) pass, the code lengths of the symbols the pass before
// chose, counted together with the tokens already chosen for the current block.
//
// The window is the front end's; the parser owns its tree, its tables and the buffers of
// one chunk, allocated at construction. It follows the front end's stream: a new stream
// number (reset, priming, rebase) starts the tree over, and the positions the front end
// coded itself (audio blocks, the ends of files) are entered before the next chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bt_finder.h"
#include "codec/format20.h"
#include "codec/stretch_parser.h"

namespace zab {

class OptimalParser : public StretchParser {
 public:
  // windowSize: the front end's window (a power of two, 64 KB to 1 MB).
  explicit OptimalParser(uint32_t windowSize = 0x10000);

  // The code lengths of the LZ block the back end coded last (main, distance and length
  // tables, 374 entries) or nullptr; the lengths are copied. Marks the start of a block.
  void SetCostLengths(const uint8_t* lengths);

  void Parse(const LzStretch& s, std::vector<LzStep>& steps) override;

  // The window the parser was made for (a front end with another window needs another).
  uint32_t WindowSize() const { return windowMask_ + 1; }

  // How hard the parse tries; the defaults are those of the best level.
  struct Effort {
    int treeDepth;        // nodes the tree walk looks at per position
    int passes;           // passes over a chunk once a block's lengths are known
    uint32_t niceLength;  // a match this long is taken as it is (4..257)
    uint32_t allLengths;  // lengths up to this are all priced; of longer ones only the ends
  };
  static Effort DefaultEffort();
  void SetEffort(const Effort& effort);

 private:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  // Bits of each choice under one set of code lengths.
  struct CostModel {
    uint32_t literal[256];
    uint32_t repeat;
    uint32_t old[4];            // main symbol of age 0..3
    uint32_t oldLength[256];    // length symbol and extra bits, by length code
    uint32_t shortMatch[8];     // main symbol and extra bits, by short distance slot
    uint32_t matchLength[256];  // main symbol and extra bits, by length code
    uint32_t distance[format20::kDistSymbols];  // distance symbol and extra bits, by slot
  };
  // Symbol counts of a set of tokens, laid out as the back end's three LZ tables.
  struct Counts {
    uint32_t main[format20::kMainSymbols];
    uint32_t distance[format20::kDistSymbols];
    uint32_t length[format20::kLengthSymbols];
  };
  // The distance state at the end of the cheapest path to a position, once the walk
  // reaches it.
  struct State {
    uint32_t lastDistance;
    uint32_t lastLength;
    uint32_t reps[4];  // old distances, newest first
  };
  enum class Kind : uint8_t { kSearched, kLong, kInside };

  void FollowStream(const LzStretch& s);
  int FindMatches(const LzStretch& s);
  void ModelFromLengths(const uint8_t* lengths, CostModel& model) const;
  void ModelFromChunk(const LzStretch& s, int n, CostModel& model) const;
  void ModelFromCounts(const Counts& counts, CostModel& model) const;
  void RunPass(const LzStretch& s, int n, const CostModel& model);
  int TracePath(int n);
  void CountPath(const LzStretch& s, Counts& counts) const;

  BtFinder finder_;
  uint32_t windowMask_;
  Effort effort_;
  uint32_t stream_ = 0;
  bool started_ = false;
  uint32_t nextInsert_ = 0;  // the first position the tree does not hold yet
  uint32_t misses_ = 0;      // positions in a row searched without a match of 4 bytes

  uint8_t blockLengths_[format20::kLzTableSize] = {};
  bool haveBlockLengths_ = false;
  Counts blockCounts_ = {};  // tokens chosen since the back end last coded a block

  // One chunk.
  std::vector<BtMatch> matches_;
  std::vector<uint32_t> matchStart_;  // by position: first of its matches in matches_
  std::vector<Kind> kind_;
  // By chunk position: the cost of the cheapest path found to it, the last step of that
  // path (length and distance in one word) and the path's distance state.
  std::vector<uint32_t> costs_;
  std::vector<uint32_t> steps_;
  std::vector<State> states_;
  std::vector<LzStep> path_;
};

}  // namespace zab
