// Decodes 2.0 streams with Unpack20 and reports the speed of the output.
//
//   unpack20_bench pack [-l LEVEL] [-mm|-mmf] IN OUT   packs IN with the 2.0 packer library
//                                                      into OUT (4-byte size, then the stream)
//   unpack20_bench unpack [-large] [-crc] STREAM       decodes STREAM once, output discarded
//                                                      (for whole-process timing)
//   unpack20_bench time [-n N] [-l LEVEL] [-mm] FILE... packs each FILE in memory and decodes
//                                                      it N times: best MB/s of output
// The in-process figure leaves out reading the file and starting the process; the script
// bench/unpack_bench.sh times whole processes against gzip -d and libdeflate-gunzip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "codec/packer20.h"
#include "codec/unpack20.h"

#include "bench_io.h"

namespace {

// Packs and decodes 2.0 streams in memory, with main choosing the mode by its name and the number
// of files; any other combination ends in Usage. ReadAll loads a whole file and gives an empty
// vector when it cannot be opened or read in full. Pack drives Packer20 through VectorPackIo, and
// SinkUnpackIo feeds the packed bytes to Unpack20, keeping just a byte count and an optional CRC.
// Those totals are what the unpack and time modes check their result against.
std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> data;
  if (std::FILE* f = std::fopen(path, "rb")) {
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell reports failure as -1, which must not reach the unsigned conversion, where it would
    // become a huge size.
    data.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
    std::fclose(f);
  }
  return data;
}

using zab::bench::VectorPackIo;

// Feeds a stream in memory; output is discarded, optionally with its CRC.
class SinkUnpackIo : public zab::UnpackIo {
 public:
  // Keeps the bare pointer, so the caller's buffer must stay alive and in place until decoding
  // ends.
  SinkUnpackIo(const uint8_t* data, size_t size, bool crc) : data_(data), size_(size), crc_(crc) {}
  int UnpackRead(uint8_t* buffer, int count) override {
    size_t n = std::min<size_t>(static_cast<size_t>(count), size_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int UnpackWrite(const uint8_t* buffer, int count) override {
    // The running value carries over from write to write without the final inversion, so the way
    // the output is cut into pieces does not matter. Callers invert it once, after the last write.
    if (crc_) crc = zab::Crc32(crc, buffer, static_cast<size_t>(count));
    written += static_cast<size_t>(count);
    return count;
  }
  uint32_t crc = 0xFFFFFFFF;
  size_t written = 0;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool crc_;
};

std::vector<uint8_t> Pack(const std::vector<uint8_t>& data, int level, int mm) {
  zab::Packer20 packer;
  VectorPackIo io(data);
  packer.ResetPackState(false);
  // Flush has to come after PackFile, and the short circuit skips it when PackFile returns a
  // negative value.
  if (packer.PackFile(io, false, zab::SearchDepthForLevel(level), mm) < 0 || packer.Flush(io) < 0)
    std::fprintf(stderr, "packing failed\n");
  return io.output;
}

int Usage() {
  std::fprintf(stderr,
               "usage: unpack20_bench pack [-l N] [-mm|-mmf] IN OUT\n"
               "       unpack20_bench unpack [-large] [-crc] STREAM\n"
               "       unpack20_bench time [-n N] [-l N] [-mm|-mmf] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  int level = 3, mm = 0, runs = 5;
  bool large = false, crc = false;
  std::vector<const char*> files;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-l" && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (a == "-n" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "-mm") {
      mm = 1;
    } else if (a == "-mmf") {
      mm = 2;
    } else if (a == "-large") {
      large = true;
    } else if (a == "-crc") {
      crc = true;
    } else {
      // The argv strings live as long as the process, so keeping their pointers is enough.
      files.push_back(argv[i]);
    }
  }

  if (mode == "pack" && files.size() == 2) {
    std::vector<uint8_t> data = ReadAll(files[0]);
    std::vector<uint8_t> packed = Pack(data, level, mm);
    uint32_t size = static_cast<uint32_t>(data.size());
    std::ofstream out(files[1], std::ios::binary);
    // Lowest byte first, whatever the machine's own order: a size of 70000 (0x00011170) is stored
    // as 70 11 01 00.
    uint8_t header[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                         static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    out.write(reinterpret_cast<const char*>(header), 4);
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<long>(packed.size()));
    return out ? 0 : 1;
  }

  if (mode == "unpack" && files.size() == 1) {
    std::vector<uint8_t> stream = ReadAll(files[0]);
    if (stream.size() < 4) return 1;
    // The top byte is widened to unsigned before its shift, since 0x80 or more moved up 24 bits
    // does not fit a signed int. The other three bytes stay below 0x1000000.
    int32_t size = static_cast<int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16 |
                                        static_cast<uint32_t>(stream[3]) << 24);
    SinkUnpackIo io(stream.data() + 4, stream.size() - 4, crc);
    io.destRemaining = size;
    zab::Unpack20 unpacker;
    zab::UnpackResult r = large ? unpacker.Expand20Paged(io, false) : unpacker.Expand20(io, false);
    // Both tests are needed: the decoder must report the end, and the bytes it wrote must add up
    // to the size in the header.
    if (r != zab::UnpackResult::kDone || io.written != static_cast<size_t>(size)) return 1;
    if (crc) std::printf("%08x\n", ~io.crc);
    return 0;
  }

  if (mode == "time" && !files.empty()) {
    for (const char* path : files) {
      std::vector<uint8_t> data = ReadAll(path);
      std::vector<uint8_t> packed = Pack(data, level, mm);
      uint32_t want = ~zab::Crc32(0xFFFFFFFF, data.data(), data.size());
      // Larger than any real run, so the first measurement replaces it.
      double best = 1e9;
      bool ok = true;
      for (int run = 0; run < runs; run++) {
        // A new reader and a new decoder for each run, both made before the clock starts, so every
        // run decodes from the first byte with no state left over. The CRC is on here, so its cost
        // is part of the measured time.
        SinkUnpackIo io(packed.data(), packed.size(), true);
        io.destRemaining = static_cast<int32_t>(data.size());
        zab::Unpack20 unpacker;
        auto start = std::chrono::steady_clock::now();
        zab::UnpackResult r =
            large ? unpacker.Expand20Paged(io, false) : unpacker.Expand20(io, false);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The shortest run is the one least disturbed by other work on the machine.
        best = std::min(best, seconds);
        // Once a run fails, ok stays false, so one bad decode among several still marks the line.
        ok = ok && r == zab::UnpackResult::kDone && ~io.crc == want;
      }
      std::printf("%-28s %10zu -> %9zu  %7.1f MB/s%s\n", path, data.size(), packed.size(),
                  static_cast<double>(data.size()) / best / 1e6, ok ? "" : "  MISMATCH");
    }
    return 0;
  }
  return Usage();
}
