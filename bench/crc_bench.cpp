// CRC-32 throughput: the path Crc32 takes on this machine, and the tables alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/crc.h"

namespace {

// Measures how fast the codec library's checksum routines run over pseudo-random bytes. Each
// benchmark fills its buffer before the timed loop and feeds the result of one pass into the next,
// so the passes form a chain. SetBytesProcessed turns iterations times buffer size into
// throughput.
std::vector<uint8_t> BenchData(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t seed = 12345;
  for (auto& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly: with an odd
    // multiplier and an odd increment, the lowest bit just alternates.
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto data = BenchData(static_cast<size_t>(state.range(0)));
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = zab::Crc32(crc, data.data(), data.size());
    // Marks the result as used, so the optimiser cannot drop the call.
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Crc32Tables(benchmark::State& state) {
  const auto data = BenchData(static_cast<size_t>(state.range(0)));
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = zab::Crc32Tables(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Checksum16(benchmark::State& state) {
  const auto data = BenchData(static_cast<size_t>(state.range(0)));
  uint32_t sum = 0;
  for (auto _ : state) {
    sum = zab::Crc32(sum, data.data(), data.size(), zab::kCrcChecksum16);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// 64 KiB is the size of the codecs' buffers; 4 KiB and 1 MiB bracket it.
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Crc32Tables)->Arg(65536);
BENCHMARK(BM_Checksum16)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
