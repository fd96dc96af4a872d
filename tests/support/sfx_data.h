// The data of the self-extracting module tests: texts, noise and 8-bit stereo audio
// made from a seed, so that the DOS and the shell tests build the same archives.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zab::test {

// Words of the module's own talk; `system` is the one word that tells the tests apart.
inline std::string SfxText(size_t size, unsigned seed, const char* system) {
  const char* words[] = {"self ",   "extracting ", "module ", "archive ", system,
                         "volume ", "solid ",      "\r\n",    "window ",  "data "};
  std::string out;
  unsigned state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += words[(state >> 16) % 10];
  }
  return out.substr(0, size);
}

inline std::string SfxNoise(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// Two channels of 8-bit samples that the multimedia detection takes as audio.
inline std::string SfxAudio(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) {
    const double t = static_cast<double>(i / 2);
    const double v = (i % 2 ? 50 : 40) * std::sin(t * (i % 2 ? 0.021 : 0.013)) +
                     20 * std::sin(t * 0.0017);
    out[i] = static_cast<char>(128 + static_cast<int>(v));
  }
  return out;
}

inline std::string ModuleText(std::span<const uint8_t> module) {
  return std::string(module.begin(), module.end());
}

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zab::test
