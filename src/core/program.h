// The state of a running zab, built in layers: each library adds its own parts
// to the record of the layer below it, so that a function declares the
// narrowest layer it reads and the one whole Program is passed to all of them.
//
//   CoreProgram     core/program.h              options, run state, work memory
//   ConsoleProgram  console/console_program.h   + console, progress display
//   Program         archive/program.h           + files, open archive, name list,
//                                                 codec data paths, the clean-up's
//                                                 names and the viewer's files
//
// Main creates one Program; commands, the console and the shell receive it by
// reference (the shell keeps its own state in the Shell that the main flow
// owns). A test builds a fresh Program (or the layer it tests) and runs
// commands one after another.
#pragma once

#include "core/fatal.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/run_state.h"

namespace zab {

struct CoreProgram {
  CoreProgram() = default;
  CoreProgram(const CoreProgram&) = delete;
  CoreProgram& operator=(const CoreProgram&) = delete;
  virtual ~CoreProgram() = default;

  Options options;
  RunState run;
  WorkMemory memory;

  // The parts of FatalError (core/fatal.h) and CheckBreak (core/break_handler.h)
  // that need every layer: the message box, then the clean-up of files, screen
  // and memory. Program carries them out; a lower layer on its own (its tests)
  // has nothing to show or clean up.
  //
  // Shows the error and cleans up; returns the code FatalError throws (with
  // kExitFinalBit when the error ends the program).
  virtual int FatalEnd(FatalMessage message, int exitCode, int sysError) {
    (void)message;
    (void)sysError;
    return exitCode;
  }
  // Shows the "Break" box and cleans up; toShell: the shell loop goes on.
  virtual void BreakEnd(bool toShell) { (void)toShell; }
};

}  // namespace zab
