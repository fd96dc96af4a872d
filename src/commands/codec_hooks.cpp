// The data paths' hooks of the commands.
#include "commands/codec_hooks.h"

#include <string_view>

#include "archive/file_access.h"
#include "archive/volumes.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "frame/program.h"
#include "platform/files.h"

namespace zab {
namespace {

constexpr int kStandardOutput = 1;

}  // namespace

int ProgramDataHooks::ReadPackSource(int handle, uint8_t* buffer, int count) {
  return static_cast<int>(ReadOrDie(program_, handle, buffer, static_cast<size_t>(count)));
}

int ProgramDataHooks::ReadArchive(int handle, uint8_t* buffer, int count) {
  return static_cast<int>(ReadOrDie(program_, handle, buffer, static_cast<size_t>(count)));
}

int ProgramDataHooks::WriteArchive(int handle, const uint8_t* buffer, int count) {
  return static_cast<int>(WriteOrDie(program_, handle, buffer, static_cast<size_t>(count)));
}

int ProgramDataHooks::WriteOutput(int handle, const uint8_t* buffer, int count, bool checked) {
  if (checked)
    return static_cast<int>(WriteOrDie(program_, handle, buffer, static_cast<size_t>(count)));
  // Printing: standard output goes where the console's stdout text goes, so that the
  // data stay in order with the headings; the count written is taken as it comes.
  if (handle == kStandardOutput && program_.console.output) {
    program_.console.output(
        std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count)));
    return count;
  }
  platform::FileResult<size_t> result =
      platform::WriteFile(handle, buffer, static_cast<size_t>(count));
  if (!result.ok() && result.value == 0) return -1;
  return static_cast<int>(result.value);
}

void ProgramDataHooks::NextVolume() {
  if (zab::NextVolume(program_, 1) == 0) program_.codec.unpackSourceHandle = -1;
}

void ProgramDataHooks::VolumeFull() {
  if (onVolumeFull) onVolumeFull();
}

void ProgramDataHooks::PackReadProgress(int count) {
  if (onPackRead) {
    onPackRead(count);
    return;
  }
  const CodecIo& codec = program_.codec;
  uint32_t size = codec.packRemaining == 0xFFFFFFFF ? codec.packTotalRead
                                                    : codec.packTotalRead + codec.packRemaining;
  ShowFileProgress(program_, static_cast<uint32_t>(count), codec.packTotalRead, size);
}

void ProgramDataHooks::PackWriteProgress(int) { ShowTotalProgress(program_); }

void ProgramDataHooks::UnpackProgress(int) {
  ShowUnpackProgress(program_, program_.codec.unpackTotalWritten, unpackFileSize);
}

void ProgramDataHooks::BreakCheck() { PollBreakDuringWork(program_); }

void ProgramDataHooks::FileData(int event) {
  if (onFileData) onFileData(event);
}

CodecHooksScope::CodecHooksScope(Program& program, ProgramDataHooks& hooks)
    : program_(program), previous_(program.codec.hooks) {
  program.codec.hooks = &hooks;
}

CodecHooksScope::~CodecHooksScope() { program_.codec.hooks = previous_; }

}  // namespace zab
