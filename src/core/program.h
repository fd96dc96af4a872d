// The one object that holds the state of a running zab: settings, the open
// archive, the console, the name list and the per-command state.
//
// Main creates one Program; commands, the console and the shell receive it by
// reference (the shell keeps its own state in the Shell that the main flow
// owns). A test builds a fresh Program and runs commands one after another.
#pragma once

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "codec/data_paths.h"
#include "console/console.h"
#include "console/progress.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/run_state.h"

namespace zab {

class DamageReporter;

struct Program {
  Options options;
  RunState run;
  WorkMemory memory;
  Console console;
  FileTable files;
  Archive archive;
  MaskList names;
  CodecIo codec;            // the codec data paths (codec/data_paths.h)
  ProgressState progress;   // progress display of the running command
  // Told of damage in the archives read (archive/opener.h); null: not recorded.
  DamageReporter* damageReporter = nullptr;
};

}  // namespace zab
