// The interface through which the LZ front end lets another parser choose its tokens.
//
// The front end reads the input, takes the multimedia switches, codes audio blocks and
// the last bytes of the input itself; the stretches between (LZ mode, enough data read
// ahead for the longest match, no read or switch due) it can hand to a StretchParser,
// which says for each position whether it is a literal or where a match of which length
// and distance starts. The front end then writes the tokens exactly as for its own
// matches (repeat, old distance, short match or match, by its distance state), so a
// parser only has to keep to the format's length rules under that state:
//   - a match at the last distance and with the last length becomes a repeat;
//   - a match at one of the four old distances (age = how many were pushed after it)
//     needs length >= 2, +1 from distance 257, +1 more from 8192;
//   - otherwise length 2 needs distance <= 256, length 3 distance < 8192, and longer
//     matches any distance in reach.
#pragma once

#include <cstdint>
#include <vector>

namespace zab {

// The distances a token is coded against, as the front end keeps them.
struct LzDistanceState {
  uint32_t lastDistance = 0;
  int lastLength = 0;
  uint32_t oldDistances[4] = {};  // a ring; the next distance goes to oldIndex
  int oldIndex = 0;
};

// One stretch of the window. The window is a ring of windowMask + 1 bytes whose first
// kMaxMatch + 8 bytes or more are mirrored behind its end, so a match of any length
// can be read straight on from any position. At least 297 bytes are read behind stopAt.
struct LzStretch {
  const uint8_t* window;
  uint32_t windowMask;
  uint32_t begin;   // the first position to code
  uint32_t stopAt;  // the last position at which a token may start; a match may run past it
  uint32_t cutoff;  // sources at or before this position are out of reach
  uint32_t stream;  // changes whenever positions start over (reset, priming, rebase)
  LzDistanceState distances;
};

// One step of a parse: a literal (length 1) or a match of length 2..257 at `distance`.
struct LzStep {
  uint32_t length;
  uint32_t distance;
};

class StretchParser {
 public:
  virtual ~StretchParser() = default;
  // Chooses the steps from s.begin on, as far as the parser likes: at least one step,
  // every step starting at or before s.stopAt (a match may end beyond it). The front
  // end asks again for the rest of the stretch.
  virtual void Parse(const LzStretch& s, std::vector<LzStep>& steps) = 0;
};

}  // namespace zab
