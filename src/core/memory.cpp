// The work block and the memory budget.
#include "core/memory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/fatal.h"
#include "core/program.h"

namespace zab {

bool ParseWorkBlockSize(const char* text, uint32_t& size) {
  // strtoull skips leading blanks and accepts a sign, so "-1" would wrap to a huge value;
  // demanding a digit first refuses both, and empty text as well.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  unsigned long long scale = 1;
  if (*end == 'k' || *end == 'K') {
    scale = 1024;
    end++;
  } else if (*end == 'm' || *end == 'M') {
    scale = 1024 * 1024;
    end++;
  }
  if (*end != '\0') return false;
  // The budget is 32-bit; a larger block gains nothing.
  unsigned long long bytes = value > 0xFFFFFFFFull / scale ? 0xFFFFFFFFull : value * scale;
  // With the M suffix the largest value that fits is 4095 (0xFFFFFFFF / 1048576), so "4096M" is
  // stored as 0xFFFFFFFF instead of wrapping to 0.
  size = static_cast<uint32_t>(bytes);
  return true;
}

void ReleaseMemory(CoreProgram& program) { program.memory.WorkBlock.reset(); }

int FullPackingMemory(const CoreProgram& program) {
  const Options& options = program.options;
  if (options.ShellMode) return 1;
  const std::string& command = options.Command;
  char first = command.empty() ? 0 : command[0];
  bool singleLetter = command.size() == 1 && (first == 'A' || first == 'U' || first == 'F' ||
                                              first == 'M' || first == 'D');
  if (program.memory.UsableSize <= kSolidUpdateMemory && (singleLetter || command == "MF"))
    return 0;
  return 1;
}

void ComputeBudget(CoreProgram& program) {
  WorkMemory& memory = program.memory;
  memory.NoExtractMemory = memory.NoPackMemory = memory.NoSolidUpdateMemory = 0;
  // Signed 64-bit arithmetic lets the reserves exceed the block without wrapping; a negative
  // result becomes 0 and is then refused.
  int64_t usable = int64_t{memory.WorkBlockSize} -
                   int64_t{kBytesPerExclusion} * int64_t(program.options.exclusions.size()) -
                   int64_t{memory.ArchiveNamesBytes} - kWorkBlockTopReserve;
  memory.UsableSize = usable < 0 ? 0 : static_cast<uint32_t>(usable);
  if (memory.UsableSize < kMinUsableSize)
    FatalError(program, FatalMessage::kNoMemory, EXIT_MEMORY | kExitFinalBit);
  bool ems = memory.EmsHandle != -1;
  // FullPackingMemory reads UsableSize, so this call must come after the assignment above.
  bool smallTables = FullPackingMemory(program) == 0;
  // Outside the shell, command A with 200000 usable bytes gets the small tables: the packing limit
  // drops from 270464 to 196736, so packing stays allowed, while the solid update limit drops only
  // to 270496 and its flag is set.
  uint32_t saving = (ems ? kEmsSaving : 0) + (smallTables ? kSmallTablesSaving : 0);
  if (memory.UsableSize < (ems ? 8224 : kExtractMemory)) memory.NoExtractMemory = 1;
  if (memory.UsableSize < kPackMemory - saving) memory.NoPackMemory = 1;
  if (memory.UsableSize < kSolidUpdateMemory - saving) memory.NoSolidUpdateMemory = 1;
}

int DetectEms(const CoreProgram& program) {
  (void)program;  // UseEms is honoured by never finding any
  return -1;
}

void DecideEms(CoreProgram& program) {
  // The test relies on the UsableSize of an earlier ComputeBudget; computing again lets the handle
  // set here count in the thresholds.
  if (program.memory.UsableSize < kSolidUpdateMemory) program.memory.EmsHandle = DetectEms(program);
  ComputeBudget(program);
}

void ReleaseEms(CoreProgram& program) { program.memory.EmsHandle = -1; }

}  // namespace zab
