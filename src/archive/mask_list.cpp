// The name list, in memory and in its temporary file.
#include "archive/mask_list.h"

#include <algorithm>
#include <cstring>

#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/names.h"
#include "archive/program.h"
#include "platform/files.h"

namespace zab {
namespace {

// In-memory share of the work memory: offset of the list and what the
// command's other data need above it, by command.
constexpr uint32_t kAddListReserve = 0x30100;     // A, F, M, U
constexpr uint32_t kDeleteListReserve = 0x650A0;  // D
constexpr uint32_t kShellListReserve = 0x20100;   // any other, shell mode
constexpr uint32_t kSingleListReserve = 0x12120;  // any other, single command

constexpr size_t kRecordLengthSize = 4;  // length field of a spilled record

// ---- The temporary file ----------------------------------------------------------
//
// The file goes through the file access layer (its failure messages, the
// critical-error question, the command's file table), except that dropping it
// is quiet: it runs in the clean-up too, where nothing may fail.

int CreateSpillFile(Program& program, std::string& name, const std::string& directory) {
  return CreateTempFile(program, name, directory);
}

void SpillWrite(Program& program, int handle, const void* data, size_t count) {
  WriteOrDie(program, handle, data, count);
}

size_t SpillRead(Program& program, int handle, void* data, size_t count) {
  return ReadOrDie(program, handle, data, count);
}

void SpillRewind(Program& program, int handle) { SeekOrDie(program, handle, 0, SeekFrom::Start); }

void SpillSeek(Program& program, int handle, int64_t position) {
  SeekOrDie(program, handle, position, SeekFrom::Start);
}

int64_t SpillTell(Program& program, int handle) {
  return SeekOrDie(program, handle, 0, SeekFrom::Current);
}

void SpillSeekEnd(Program& program, int handle) { SeekOrDie(program, handle, 0, SeekFrom::End); }

// Closes the file (unless the clean-up has closed it already) and deletes it.
void DropSpillFile(Program& program) {
  MaskList& list = program.names;
  FileTable& files = program.files;
  if (list.ListHandle != kNoHandle && files.open.count(list.ListHandle) != 0) {
    files.open.erase(list.ListHandle);
    platform::CloseFile(list.ListHandle);
  }
  if (files.listFileHandle == list.ListHandle) files.listFileHandle = kNoHandle;
  list.ListHandle = kNoHandle;
  if (!list.ListFile.empty()) {
    platform::DeleteFile(list.ListFile);
    list.ListFile.clear();
  }
}

void WriteRecord(Program& program, std::string_view name) {
  uint8_t length[kRecordLengthSize];
  PutLe32(length, static_cast<uint32_t>(name.size()));
  SpillWrite(program, program.names.ListHandle, length, sizeof length);
  if (!name.empty()) SpillWrite(program, program.names.ListHandle, name.data(), name.size());
}

// Empties the list without touching its capacity.
void ClearList(MaskList& list) {
  list.ListBase.clear();
  list.ListUsed = list.ListCount = list.ListIndex = list.ListOffset = 0;
  list.ListSpilled = list.ListHasWildcards = 0;
  list.NamesFound = 0;
  list.exactCase.clear();
  list.matchesExpected = 0;
  list.CurrentName.clear();
}

}  // namespace

uint32_t NameListCapacity(char command, bool shellMode, uint32_t usableSize) {
  uint32_t reserve = shellMode ? kShellListReserve : kSingleListReserve;
  if (command == 'A' || command == 'F' || command == 'M' || command == 'U')
    reserve = kAddListReserve;
  else if (command == 'D')
    reserve = kDeleteListReserve;
  return usableSize > reserve ? usableSize - reserve : 0;
}

void SizeNameList(Program& program) {
  MaskList& list = program.names;
  DropSpillFile(program);
  ClearList(list);
  char command = program.options.Command.empty() ? 0 : program.options.Command[0];
  list.ListCapacity =
      NameListCapacity(command, program.options.ShellMode != 0, program.memory.UsableSize);
  list.listSized = 1;
  list.LatestTime = 0;  // a new command starts its own -tl time
}

void SpillNames(Program& program) {
  MaskList& list = program.names;
  if (list.ListSpilled) return;
  list.ListHandle = CreateSpillFile(program, list.ListFile, program.options.WorkDir);
  program.files.listFileHandle = list.ListHandle;
  list.ListSpilled = 1;
  // Every name already in memory, in order; the memory is then free.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < list.ListCount; i++) {
    const char* name = list.ListBase.data() + offset;
    size_t length = std::strlen(name);
    WriteRecord(program, std::string_view(name, length));
    offset += static_cast<uint32_t>(length + 1);
  }
  list.ListBase.clear();
  list.ListBase.shrink_to_fit();
  list.ListUsed = 0;
  // Keep the iteration where it was.
  SpillRewind(program, list.ListHandle);
  uint32_t skip = list.ListIndex;
  list.ListIndex = list.ListOffset = 0;
  while (list.ListIndex < skip && NextName(program)) {
  }
}

void AddName(Program& program, const std::string& name) {
  MaskList& list = program.names;
  if (!list.listSized) SizeNameList(program);
  if (HasWildcards(name)) list.ListHasWildcards = 1;
  if (!list.ListSpilled) {
    uint64_t needed = uint64_t{list.ListUsed} + name.size() + 1;
    if (needed <= list.ListCapacity) {
      list.ListBase.insert(list.ListBase.end(), name.begin(), name.end());
      list.ListBase.push_back('\0');
      list.ListUsed = static_cast<uint32_t>(needed);
      list.ListCount++;
      return;
    }
    SpillNames(program);
  }
  // Appended at the end of the file, then back to where the iteration stands.
  int64_t readPosition = SpillTell(program, list.ListHandle);
  SpillSeekEnd(program, list.ListHandle);
  WriteRecord(program, name);
  list.ListCount++;
  SpillSeek(program, list.ListHandle, readPosition);
}

void RewindNames(Program& program) {
  MaskList& list = program.names;
  list.ListIndex = list.ListOffset = 0;
  if (list.ListSpilled) SpillRewind(program, list.ListHandle);
}

bool NextName(Program& program) {
  MaskList& list = program.names;
  if (list.ListIndex < list.ListCount) {
    if (!list.ListSpilled) {
      const char* name = list.ListBase.data() + list.ListOffset;
      size_t length = std::strlen(name);
      list.CurrentName.assign(name, length);
      list.ListOffset += static_cast<uint32_t>(length + 1);
      list.ListIndex++;
      return true;
    }
    uint8_t lengthBytes[kRecordLengthSize];
    if (SpillRead(program, list.ListHandle, lengthBytes, sizeof lengthBytes) ==
        sizeof lengthBytes) {
      uint32_t length = GetLe32(lengthBytes);
      std::string name(length, '\0');
      if (SpillRead(program, list.ListHandle, name.data(), length) == length) {
        list.CurrentName = std::move(name);
        list.ListIndex++;
        return true;
      }
    }
  }
  list.CurrentName.clear();
  return false;
}

void ResetNames(Program& program) {
  MaskList& list = program.names;
  list.ListIndex = list.ListOffset = 0;
  DropSpillFile(program);
  ClearList(list);
}

bool AllNamesFound(Program& program) {
  MaskList& list = program.names;
  if (list.ListHasWildcards) return false;
  list.NamesFound++;
  return list.NamesFound >= std::max(list.ListCount, list.matchesExpected);
}

}  // namespace zab
