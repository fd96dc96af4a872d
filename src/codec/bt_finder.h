// A binary-tree match finder over a ring window, for the best packing level.
//
// Every position of the stream is entered, in order, into a binary search tree of the
// positions whose first three bytes hash alike, ordered by the bytes that follow them
// (up to kMaxLength). Entering a position walks down from the newest node: each node
// passed is the next nearer-or-farther neighbour in that order, and the tree is split
// around the new position, which becomes the root. The walk therefore sees the
// candidates that share the longest prefixes with the new position first among those of
// its age, and reports a match every time it finds a longer one: a list of lengths, each
// with the nearest distance found for it. What the walk has compared on both sides is
// known to be common to the whole subtree below, so it never compares a byte twice.
//
// Positions are 32-bit stream positions; a node at or before the caller's cutoff counts
// as empty, so nothing is ever cleared as the window moves on. A second small table
// gives the latest position of every two-byte value for matches of length 2.
//
// The window size (a power of two, 64 KB to 1 MB) is fixed at construction. The tables
// are owned by the finder; the window is the caller's: it must mirror at least
// kMaxLength + 8 bytes of its start behind its end, and hold every byte from the cutoff
// on up to kMaxLength bytes ahead of the position searched (so a caller that reads ahead
// keeps the cutoff at least that far behind: the oldest data is overwritten first).
// Positions must be entered in increasing order, each once.
#pragma once

#include <cstdint>
#include <vector>

namespace zab {

struct BtMatch {
  uint32_t length;
  uint32_t distance;
};

class BtFinder {
 public:
  static constexpr int kMaxLength = 257;  // longest match the stream codes
  // Most matches one search reports: lengths 2..kMaxLength, each longer than the one before.
  static constexpr int kMaxMatches = kMaxLength - 1;

  // windowSize: a power of two from 64 KB to 1 MB; the farthest distance is windowSize - 1.
  // depth: nodes a walk looks at before it gives up (at least 1).
  // niceLength: a walk that meets a node sharing this many bytes with the new position
  // reports it (extended as far as it goes, up to kMaxLength) and stops; the tree orders
  // its strings by their first niceLength bytes only (3..kMaxLength).
  explicit BtFinder(uint32_t windowSize = 0x10000, int depth = 48, int niceLength = kMaxLength);

  uint32_t WindowSize() const { return windowMask_ + 1; }
  void SetDepth(int depth) { depth_ = depth < 1 ? 1 : depth; }
  // Takes effect from the next Restart on: the tree's order depends on it.
  void SetNiceLength(int niceLength);

  // Forgets every position (a new stream).
  void Restart();

  // Enters pos and writes the matches found before it to out (which holds kMaxMatches),
  // shortest first, each longer and farther than the one before; returns their count.
  // Sources lie after cutoff and at most windowSize - 1 back; lengths are at most
  // kMaxLength (the tree's order depends on that many bytes, so they must all be there).
  int FindAndInsert(const uint8_t* window, uint32_t pos, uint32_t cutoff, BtMatch* out);

  // Enters pos without reporting anything (positions inside a match that is taken).
  void Insert(const uint8_t* window, uint32_t pos, uint32_t cutoff);

 private:
  template <bool kReport>
  int Walk(const uint8_t* window, uint32_t pos, uint32_t cutoff, BtMatch* out);

  uint32_t windowMask_;
  int hashBits_;
  int depth_;
  int niceLength_;               // the order of the tree now
  int nextNiceLength_;           // the order after the next Restart
  std::vector<uint32_t> heads_;  // newest position by three-byte hash: the tree's root
  // By position, side by side (one cache line for both): the subtrees of smaller and of
  // larger strings.
  std::vector<uint32_t> children_;
  std::vector<uint32_t> pairs_;  // latest position of every two-byte value
};

}  // namespace zab
