// The whole program record: the console's layer, the files of the running
// command, the open archive, the name list and the codec data paths (see
// core/program.h for the layers). Commands, the shell and the app take it.
#pragma once

#include "archive/archive.h"
#include "archive/cleanup.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "codec/data_paths.h"
#include "console/console_program.h"

namespace zab {

class DamageReporter;

struct Program : ConsoleProgram {
  FileTable files;
  Archive archive;
  MaskList names;
  CleanupNames cleanup;  // what the clean-up deletes or renames back
  ViewerFiles viewer;    // the viewer's temporary copy (archive/cleanup.h)
  CodecIo codec;  // the codec data paths (codec/data_paths.h)
  // Told of damage in the archives read (archive/opener.h); null: not recorded.
  DamageReporter* damageReporter = nullptr;
  // The archive of the last heading written to the error log in this run.
  std::string lastLoggedArchive;

  // The error box and the break box, then Cleanup (archive/cleanup.h).
  int FatalEnd(FatalMessage message, int exitCode, int sysError) override;
  void BreakEnd(bool toShell) override;
};

}  // namespace zab
