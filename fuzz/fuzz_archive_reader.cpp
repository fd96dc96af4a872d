// Fuzz target for the archive opener and the header walk: any bytes are
// identified, and when they are an archive every block is walked, first file
// headers only, then blocks of any type; then the verbose list runs over the
// same bytes. Nothing may crash, read out of bounds or walk for ever.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "commands/commands.h"
#include "core/exit_codes.h"

namespace {

// More blocks than any input of the fuzzer's size can hold: a walk that gets
// here does not end.
constexpr int kMaxBlocks = 1 << 20;

int Walk(zab::Program& program, int type) {
  int blocks = 0;
  while (zab::ReadBlock(program, type) > 0) {
    if (++blocks > kMaxBlocks) __builtin_trap();
    if (type == zab::kFileType) zab::SeekToFileData(program);
    zab::SeekOrDie(program, program.files.ArchiveHandle, program.archive.NextBlock,
                   zab::SeekFrom::Start);
  }
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);

  zab::Program program;
  program.options.StdoutMode = 1;
  program.options.OutputRedirected = 1;
  program.options.Command = "L";
  program.options.ArchiveName = "fuzz.zab";
  program.console.output = [](std::string_view) {};
  program.files.ArchiveHandle = fd;
  try {
    if (zab::IdentifyArchive(program) != zab::kNotArchive) {
      int64_t afterMain = zab::SeekOrDie(program, fd, 0, zab::SeekFrom::Current);
      zab::SkipMainHeaderRest(program);
      int64_t firstBlock = zab::SeekOrDie(program, fd, 0, zab::SeekFrom::Current);
      int files = Walk(program, zab::kFileType);
      zab::SeekOrDie(program, fd, firstBlock, zab::SeekFrom::Start);
      int blocks = Walk(program, zab::kAnyBlock);
      // Every file header is a block, and the walk never steps back.
      if (program.archive.ArchiveFormat == zab::kFormatCurrent && files > blocks) __builtin_trap();
      if (firstBlock < afterMain) __builtin_trap();
    }
  } catch (const zab::FatalExit&) {
    // A read or seek failure of the file layer; not expected on a memory file.
    __builtin_trap();
  }

  // The whole listing, through the file's name as the command opens it.
  zab::Program lister;
  lister.options.StdoutMode = 1;
  lister.options.OutputRedirected = 1;
  lister.options.Command = "V";
  lister.memory.UsableSize = 1 << 20;  // the name list stays in memory
  lister.console.output = [](std::string_view) {};
  lister.archive.archiveNames = {"/proc/self/fd/" + std::to_string(fd)};
  lister.archive.archiveNameCount = 1;
  try {
    zab::AddName(lister, "*.*");
    zab::ListCommand(lister);
  } catch (const zab::FatalExit&) {
    __builtin_trap();
  }
  zab::CloseAllFiles(lister);
  close(fd);
  return 0;
}
