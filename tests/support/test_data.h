// Test inputs made from a seed: text that compresses, and bytes that do not.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace zab::test {

inline std::string TextData(size_t size, unsigned seed) {
  static const char* words[] = {"archive ", "volume ", "header ", "solid ", "packer ", "\n",
                                "window ",  "table ",  "stream ", "zab ",   "file ",   "data "};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += words[random() % 12];
  out.resize(size);
  return out;
}

inline std::string RandomData(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

}  // namespace zab::test
