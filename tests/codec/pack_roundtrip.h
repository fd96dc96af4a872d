// Packs files with Packer20 and unpacks them with Unpack20, file by file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zab {
class Packer20;
class Unpack20;
}  // namespace zab

namespace zab::test {

struct PackSettings {
  int level = 3;
  bool solid = false;
  int multimedia = 0;
  int maxRead = 0;  // > 0: the input hands out at most this much per read
  uint32_t windowSize = 0x10000;  // above 64 KB: unpacked by the large-dictionary decoder
};

struct PackedFiles {
  std::vector<std::vector<uint8_t>> packed;  // each file's packed data
  std::vector<int> events;                   // the file-data hook events in order
  bool paddingDirty = false;                 // bytes after a write were not zero
};

PackedFiles PackAll(const std::vector<std::vector<uint8_t>>& files, const PackSettings& settings);

// Unpacks what PackAll gave; returns the files (empty vector for a file that failed).
std::vector<std::vector<uint8_t>> UnpackAll(const PackedFiles& packed,
                                            const std::vector<std::vector<uint8_t>>& files,
                                            bool solid, bool largeDictionary = false);

// A solid update's start: packs `files` as one solid stream, unpacks it through `analysis`
// and primes `packer` from the window, tables and audio state the unpacker is left with.
// Returns the packed stream (no files when packing or unpacking failed).
PackedFiles PrimeFromSolidStream(const std::vector<std::vector<uint8_t>>& files,
                          const PackSettings& settings, Unpack20& analysis, Packer20& packer);

// Test data.
std::vector<uint8_t> TextData(size_t size, uint32_t seed = 1);
std::vector<uint8_t> RandomData(size_t size, uint32_t seed = 1);
std::vector<uint8_t> AudioData(size_t size, int channels, uint32_t seed = 1);
std::vector<uint8_t> BinaryData(size_t size, uint32_t seed = 1);

}  // namespace zab::test
