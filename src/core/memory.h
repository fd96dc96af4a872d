// The work block and the memory budget.
//
// The work block is one allocation of ZAB_WORKBLOCK bytes (default 4 MiB). The
// codecs keep their own buffers; the block's size sets the budget: UsableSize
// and the three refusal flags are worked out from it with the thresholds
// below, so a small ZAB_WORKBLOCK gives every "Not enough memory" refusal.
// There is never expanded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zab {

struct CoreProgram;

// Default size of the work block.
constexpr uint32_t kDefaultWorkBlockSize = 4u << 20;

// Budget thresholds in bytes.
constexpr uint32_t kMinUsableSize = 8272;        // below: "Not enough memory", 0x8008
constexpr uint32_t kExtractMemory = 73760;       // the unpacker's window and input buffer
constexpr uint32_t kPackMemory = 270464;         // the packer's full tables
constexpr uint32_t kSolidUpdateMemory = 344224;  // a packer and an unpacker together
constexpr uint32_t kSmallTablesSaving = 73728;   // saved when FullPackingMemory is 0
constexpr uint32_t kEmsSaving = 65536;           // saved by expanded memory (never here)
constexpr uint32_t kBytesPerExclusion = 80;      // reserved for each -x mask
constexpr uint32_t kWorkBlockTopReserve = 20;    // the exclusion list starts this far below the end
constexpr uint32_t kExclusionFloor = 65536;      // the exclusions may not reach the first 64 KB

struct WorkMemory {
  std::unique_ptr<uint8_t[]> WorkBlock;  // null while released
  uint32_t WorkBlockSize = 0;
  uint32_t UsableSize = 0;
  uint32_t ArchiveNamesBytes = 0;  // the list of expanded archive names
  uint32_t exclusionBytes = 0;     // bytes of the -x masks with their NULs
  int EmsHandle = -1;              // always -1: no expanded memory
  bool NoExtractMemory = false;
  bool NoPackMemory = false;
  bool NoSolidUpdateMemory = false;
};

// The size asked for by ZAB_WORKBLOCK: a decimal byte count, optionally with a
// K or M suffix. Returns false (size untouched) for a value that is not one.
bool ParseWorkBlockSize(const char* text, uint32_t& size);

// Gives the work block back (before another program runs; at the end). The
// block is taken by ReserveMemory (app/work_block.h).
void ReleaseMemory(CoreProgram& program);

// Works out UsableSize and the three flags; fewer than 8272 usable bytes end the
// process with "Not enough memory", exit code 0x8008.
void ComputeBudget(CoreProgram& program);

// 1 when the packer may use its full-size tables.
int FullPackingMemory(const CoreProgram& program);

// Looks for expanded memory when conventional memory is short (there never is
// any here), then ComputeBudget.
void DecideEms(CoreProgram& program);

// An expanded-memory handle, or -1: always -1 on this host (also with UseEms).
int DetectEms(const CoreProgram& program);

// Gives expanded-memory pages back (nothing for -1).
void ReleaseEms(CoreProgram& program);

}  // namespace zab
