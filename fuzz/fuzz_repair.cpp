// Fuzz target for the repair command's readers: the sector recovery (the
// record's header walk and search, the syndromes, the rebuild) and the
// reconstruction scan, both over any bytes. Every question is answered Yes.
// Nothing may crash, read out of bounds, or write a reconstructed archive
// whose blocks the opener cannot walk to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "commands/recovery.h"
#include "commands/repair.h"
#include "core/exit_codes.h"

namespace {

int MemoryFile(const char* name) { return memfd_create(name, MFD_CLOEXEC); }

zab::Program& Prepare(zab::Program& program) {
  program.options.StdoutMode = 1;
  program.options.OutputRedirected = 1;
  program.options.AssumeYes = 1;
  program.options.Command = "R";
  program.options.ArchiveName = "fuzz.zab";
  program.console.output = [](std::string_view) {};
  return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int input = MemoryFile("input");
  int recovered = MemoryFile("recovered");
  int rebuilt = MemoryFile("rebuilt");
  if (input < 0 || recovered < 0 || rebuilt < 0) __builtin_trap();
  if (size > 0 && write(input, data, size) != static_cast<ssize_t>(size)) __builtin_trap();

  zab::Program program;
  Prepare(program);
  program.files.ArchiveHandle = input;
  program.files.open.insert({input, recovered, rebuilt});
  try {
    int result = zab::RecoverSectors(program, input, recovered);
    if (result != zab::kRecoveryNotFound) {
      // The copy is as long as the input.
      if (lseek(recovered, 0, SEEK_END) != static_cast<off_t>(size)) __builtin_trap();
    }
    bool acceptAll = false;
    program.files.ArchiveHandle = input;
    int found = zab::ReconstructArchive(program, rebuilt, acceptAll);

    // What was written walks from block to block to its end.
    if (found > 0) {
      zab::Program reader;
      Prepare(reader);
      reader.files.ArchiveHandle = rebuilt;
      reader.files.open.insert(rebuilt);
      lseek(rebuilt, 0, SEEK_SET);
      if (zab::IdentifyArchive(reader) == zab::kNotArchive) __builtin_trap();
      zab::SkipMainHeaderRest(reader);
      int entries = 0;
      while (zab::ReadBlock(reader, zab::kFileType) > 0) {
        if (reader.archive.FileHeaderBroken) __builtin_trap();
        entries++;
        zab::SeekOrDie(reader, rebuilt, reader.archive.NextBlock, zab::SeekFrom::Start);
      }
      if (entries != found) __builtin_trap();
    }
  } catch (const zab::FatalExit&) {
    __builtin_trap();  // a read or seek failure; not expected on memory files
  }
  close(input);
  close(recovered);
  close(rebuilt);
  return 0;
}
