// The data paths' hooks as the commands provide them: files through the file
// access layer, volumes, progress and the user-break poll.
//
// A command that drives the codec installs one ProgramDataHooks for its run
// (CodecHooksScope does that and takes it away again, also when the command
// ends through FatalError). Failures end the command through the file layer's
// fatal wrappers, so the data paths never see -1 from a read or a checked write.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/data_paths.h"

namespace zab {

struct Program;

class ProgramDataHooks : public DataPathHooks {
 public:
  explicit ProgramDataHooks(Program& program) : program_(program) {}

  int ReadPackSource(int handle, uint8_t* buffer, int count) override;
  int ReadArchive(int handle, uint8_t* buffer, int count) override;
  int WriteArchive(int handle, const uint8_t* buffer, int count) override;
  int WriteOutput(int handle, const uint8_t* buffer, int count, bool checked) override;
  // Follows the file into the next volume (with its continuation line).
  void NextVolume() override;
  // Calls onVolumeFull; the add command sets it when it splits into volumes.
  void VolumeFull() override;
  void PackReadProgress(int count) override;
  void PackWriteProgress(int count) override;
  void UnpackProgress(int count) override;
  void BreakCheck() override;
  void FileData(int event) override;

  // The source of PackRead starts anew (another file, or the same one read again
  // from its start): what was read ahead is dropped.
  void PackSourceRewound() override;

  // Size of the file being unpacked, for its percentage.
  uint32_t unpackFileSize = 0;
  // The errno of the last unchecked output write that failed (p's standard output),
  // for the reason of "Write error".
  int outputWriteError = 0;
  // Done count and size the packer's progress shows; by default the bytes read
  // so far and that plus packRemaining.
  std::function<void(int count)> onPackRead;
  std::function<void()> onVolumeFull;
  std::function<void(int event)> onFileData;
  // While set, archive writes are gathered here instead of written (an entry
  // whose header and data go out in one write).
  std::vector<uint8_t>* heldArchiveWrites = nullptr;

 private:
  static constexpr size_t kSourceBufferSize = 64 * 1024;

  Program& program_;
  std::vector<uint8_t> sourceBuffer_;  // read ahead of the packer's source
  size_t sourceStart_ = 0;
  size_t sourceEnd_ = 0;
  int sourceHandle_ = -1;
};

// Installs hooks into program.codec for the life of the scope.
class CodecHooksScope {
 public:
  CodecHooksScope(Program& program, ProgramDataHooks& hooks);
  ~CodecHooksScope();
  CodecHooksScope(const CodecHooksScope&) = delete;
  CodecHooksScope& operator=(const CodecHooksScope&) = delete;

 private:
  Program& program_;
  DataPathHooks* previous_;
};

}  // namespace zab
