// Packs files with the 2.0 packer library and reports size, ratio and speed.
//
//   pack_bench [-l LEVEL] [-mm|-mmf] [-v] FILE...
// -v also unpacks the result with the 2.0 unpacker and checks it. The time covers the
// packing only (input is read into memory first); one line per file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec/packer20.h"
#include "codec/unpack20.h"

#include "bench_io.h"

namespace {

using zab::bench::VectorPackIo;

// Packs each named file in memory with a fresh Packer20 and prints tab-separated figures for it.
// With -v the packed bytes go through VectorUnpackIo into Unpack20, and the output is compared
// with the input. A mismatch lets the remaining files run and makes the exit status 1, while a
// packing failure ends the run at once with 2.
class VectorUnpackIo : public zab::UnpackIo {
 public:
  explicit VectorUnpackIo(const std::vector<uint8_t>& input) : input_(input) {}
  int UnpackRead(uint8_t* buffer, int count) override {
    // Cut to what is left, so a read at the end gives 0: with 10 bytes left, a count of 4096
    // copies 10.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), input_.size() - pos_);
    std::memcpy(buffer, input_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int UnpackWrite(const uint8_t* buffer, int count) override {
    output.insert(output.end(), buffer, buffer + count);
    return count;
  }
  std::vector<uint8_t> output;

 private:
  // Held by reference, so the vector must outlive this object and stay unchanged while it is read.
  const std::vector<uint8_t>& input_;
  size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int level = 3;
  int multimedia = 0;
  bool verify = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // A trailing -l with no value after it falls through to the last branch and is taken as a file
    // name.
    if (arg == "-l" && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (arg == "-mm") {
      multimedia = 1;
    } else if (arg == "-mmf") {
      multimedia = 2;
    } else if (arg == "-v") {
      verify = true;
    } else {
      files.push_back(arg);
    }
  }
  int status = 0;
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    zab::Packer20 packer;
    VectorPackIo io(data);
    const auto start = std::chrono::steady_clock::now();
    packer.ResetPackState(false);
    if (packer.PackFile(io, false, zab::SearchDepthForLevel(level), multimedia) != 0 ||
        packer.Flush(io) != 0) {
      std::fprintf(stderr, "%s: pack failed\n", name.c_str());
      return 2;
    }
    // Taken before the check below, so that unpacking does not count.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* check = "";
    if (verify) {
      zab::Unpack20 unpacker;
      VectorUnpackIo uio(io.output);
      uio.destRemaining = static_cast<int32_t>(data.size());
      unpacker.Expand20(uio, false);
      check = uio.output == data ? " ok" : " MISMATCH";
      if (uio.output != data) status = 1;
    }
    // The ratio is packed over original size, so 250 bytes from 1000 print 0.2500; MB means 1e6
    // bytes.
    std::printf("%s\t%zu\t%zu\t%.4f\t%.1f%s\n", name.c_str(), data.size(), io.output.size(),
                data.empty() ? 0.0 : static_cast<double>(io.output.size()) / data.size(),
                seconds > 0 ? data.size() / seconds / 1e6 : 0.0, check);
  }
  return status;
}
