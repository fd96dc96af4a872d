// The text-mode colours: the sixteen colour numbers, the text colour of each
// box type, and the mapping a black-and-white screen uses.
#pragma once

#include <cstdint>

namespace zab {

// The colour numbers of a text attribute (background * 16 + foreground).
constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kGreen = 2;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// The text colour of each box window type (the background is the type itself).
constexpr uint8_t kBoxTextColour[8] = {7, 11, 11, 0, 15, 15, 11, 0};

struct ColourPair {
  uint8_t foreground;
  uint8_t background;
};

// The black-and-white mapping: a white background becomes black on light
// grey; otherwise the background is black and the foreground white for the
// bright colours white, yellow and light red, light grey for the rest.
constexpr ColourPair BlackWhite(ColourPair pair) {
  if (pair.background == kWhite) return {kBlack, kLightGrey};
  bool bright =
      pair.foreground == kWhite || pair.foreground == kYellow || pair.foreground == kLightRed;
  return {static_cast<uint8_t>(bright ? kWhite : kLightGrey), kBlack};
}

constexpr uint8_t AttributeOf(ColourPair pair) {
  return static_cast<uint8_t>(pair.background * 16 + pair.foreground);
}

}  // namespace zab
