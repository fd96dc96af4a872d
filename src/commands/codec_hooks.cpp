// The data paths' hooks of the commands.
#include "commands/codec_hooks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/file_access.h"
#include "archive/program.h"
#include "commands/authenticity.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "platform/files.h"

namespace zab {
namespace {

// Carries the codec's reads, writes and notifications to the file layer, the console and the
// optional callbacks of the running command. Source reads pass through a read-ahead buffer, while
// archive writes go to disk or, while a holding vector is set, into memory. The hooks take effect
// only while they are installed in the program's codec, which the scope class at the end does and
// undoes.
constexpr int kStandardOutput = 1;

}  // namespace

// Returns fewer bytes than asked only when a file read comes up short, and 0 at the end of the
// file. Because of the read-ahead, the handle's file position can be up to 64 KB past the bytes
// handed out.
int ProgramDataHooks::ReadPackSource(int handle, uint8_t* buffer, int count) {
  // The packer asks for its window in 2 KB steps: the file is read in larger
  // pieces and handed out from here.
  if (handle != sourceHandle_) PackSourceRewound();
  sourceHandle_ = handle;
  size_t wanted = static_cast<size_t>(count);
  size_t given = 0;
  while (given < wanted) {
    if (sourceStart_ == sourceEnd_) {
      // Reached only with the buffer drained, so reading straight into the caller's memory keeps
      // the bytes in order and saves a copy.
      if (wanted - given >= kSourceBufferSize) {
        given += ReadOrDie(program_, handle, buffer + given, wanted - given);
        break;
      }
      sourceBuffer_.resize(kSourceBufferSize);
      sourceStart_ = 0;
      sourceEnd_ = ReadOrDie(program_, handle, sourceBuffer_.data(), kSourceBufferSize);
      if (sourceEnd_ == 0) break;
    }
    size_t piece = std::min(wanted - given, sourceEnd_ - sourceStart_);
    std::memcpy(buffer + given, sourceBuffer_.data() + sourceStart_, piece);
    sourceStart_ += piece;
    given += piece;
  }
  return static_cast<int>(given);
}

// The handle comparison cannot notice a seek or a reused handle number; without this call, stale
// buffered bytes would be served.
void ProgramDataHooks::PackSourceRewound() {
  sourceHandle_ = -1;
  sourceStart_ = sourceEnd_ = 0;
}

int ProgramDataHooks::ReadArchive(int handle, uint8_t* buffer, int count) {
  return static_cast<int>(ReadOrDie(program_, handle, buffer, static_cast<size_t>(count)));
}

int ProgramDataHooks::WriteArchive(int handle, const uint8_t* buffer, int count) {
  // The handle is ignored here: whoever set the vector must write its contents out.
  if (heldArchiveWrites != nullptr) {
    heldArchiveWrites->insert(heldArchiveWrites->end(), buffer, buffer + count);
    return count;
  }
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
  // Text still buffered must go out before the direct write, or it would appear after the data.
  if (handle == kStandardOutput) program_.console.stdoutBuffer.Flush();
  platform::FileResult<size_t> result =
      platform::WriteFile(handle, buffer, static_cast<size_t>(count));
  // A write that fails after some bytes counts as a partial one, and its error is not recorded.
  if (!result.ok() && result.value == 0) {
    outputWriteError = result.sysError;
    return -1;
  }
  return static_cast<int>(result.value);
}

void ProgramDataHooks::NextVolume() {
  if (NextVolumeChecked(program_, 1) == 0) program_.codec.unpackSourceHandle = -1;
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
  // 0xFFFFFFFF is not added as a length: the size is then just the bytes read. Otherwise 1000 read
  // and 3000 remaining give 4000.
  uint64_t size = codec.packRemaining == 0xFFFFFFFF ? codec.packTotalRead
                                                    : codec.packTotalRead + codec.packRemaining;
  ShowFileProgress(program_, static_cast<uint32_t>(count), codec.packTotalRead, size);
}

void ProgramDataHooks::PackWriteProgress(int) { ShowTotalProgress(program_); }

void ProgramDataHooks::UnpackProgress(int) {
  ShowUnpackProgress(program_, program_.codec, program_.codec.outputMode == kOutputWrite,
                     program_.codec.unpackTotalWritten, unpackFileSize);
}

void ProgramDataHooks::BreakCheck() { PollBreakDuringWork(program_); }

void ProgramDataHooks::FileData(int event) {
  if (onFileData) onFileData(event);
}

// Only the pointer is kept, so the hooks must outlive the scope; nested scopes must end in reverse
// order to restore the right one.
CodecHooksScope::CodecHooksScope(Program& program, ProgramDataHooks& hooks)
    : program_(program), previous_(program.codec.hooks) {
  program.codec.hooks = &hooks;
}

CodecHooksScope::~CodecHooksScope() { program_.codec.hooks = previous_; }

}  // namespace zab
