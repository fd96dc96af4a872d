// A PackIo over byte vectors for the packer tests, and a round trip through Unpack20.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/codec_io.h"

namespace zab::test {

class MemoryPackIo : public PackIo {
 public:
  // Starts the next file's input. maxRead > 0 hands out at most that much per read.
  void NextInput(const std::vector<uint8_t>& data, int maxRead = 0) {
    input_ = &data;
    readPos_ = 0;
    maxRead_ = maxRead;
  }

  int PackRead(uint8_t* buffer, int count) override {
    if (failRead) return -1;
    if (input_ == nullptr) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), input_->size() - readPos_);
    if (maxRead_ > 0) n = std::min<size_t>(n, static_cast<size_t>(maxRead_));
    std::copy(input_->begin() + readPos_, input_->begin() + readPos_ + n, buffer);
    readPos_ += n;
    return static_cast<int>(n);
  }

  int PackWrite(uint8_t* buffer, int count) override {
    if (failWrite) return -1;
    writeSizes.push_back(count);
    // The back end zero-fills up to the next multiple of 16 for a cipher.
    const int padded = (count + 15) & ~15;
    for (int i = count; i < padded; i++)
      if (buffer[i] != 0) paddingDirty = true;
    output.insert(output.end(), buffer, buffer + count);
    return count;
  }

  void FileDataHook(int event) override {
    events.push_back(event);
    if (event == kFileDataBegins) fileBegins.push_back(output.size());
    if (event == kFileDataEnds) fileEnds.push_back(output.size());
  }

  // The packed data of file k, as the hook placed it.
  std::vector<uint8_t> FileData(size_t k) const {
    return std::vector<uint8_t>(output.begin() + static_cast<long>(fileBegins.at(k)),
                                output.begin() + static_cast<long>(fileEnds.at(k)));
  }

  std::vector<uint8_t> output;
  std::vector<int> writeSizes;
  std::vector<int> events;
  std::vector<size_t> fileBegins;
  std::vector<size_t> fileEnds;
  bool paddingDirty = false;
  bool failRead = false;
  bool failWrite = false;

 private:
  const std::vector<uint8_t>* input_ = nullptr;
  size_t readPos_ = 0;
  int maxRead_ = 0;
};

}  // namespace zab::test
