// The per-entry output steps of the writing commands and the volumes they are
// written into.
//
// A file's header is reserved in the output before its data and written with
// its final sizes and CRC once the data are complete. The packer codes several
// files into one block, so the entries whose data it holds wait in a table of
// pending entries; the Huffman back end reports where each file's data begin
// and end (the file-data hook), and the steps below follow it: reset at the
// start of a pass, begin where a file's data begin, end where they end, next
// when the pass is over. With volumes the output is cut where a volume is
// full; the entry being written goes on in the next volume. An entry whose
// data a worker packed may instead be held in memory and written with its
// header in one go (HoldNextEntry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "core/fatal.h"
#include "platform/files.h"

namespace zab {

struct Program;
class ProgramDataHooks;

// One file whose data are being packed or stored.
struct PendingEntry {
  std::string storedName;
  FileHeader header;       // FileCrc holds the running CRC-32 while the file is read
  uint32_t doneCount = 0;  // bytes of the file read so far
  int sourceHandle = -1;   // the disk file (for the store fallback)
  bool ended = false;      // its data are complete and its header written
};

// -vd: erases the contents of the archive's disk before a volume is written,
// only when that disk is removable media of its own (not the file system of
// "/", of the work directory, of the current directory or of $HOME); otherwise
// it says so and erases nothing. Symlinks are removed, never followed.
void EraseTargetDisk(Program& program);

// Pending entries at most; the 16th makes the packer finish its block.
constexpr size_t kMaxPendingEntries = 16;

class EntryOutput {
 public:
  explicit EntryOutput(Program& program) : program_(program) {}

  // Volume settings of the command. volumeSize 0 = no volumes.
  void SetVolumes(bool volumes, bool autoSize, int64_t volumeSize, uint32_t sfxSize);
  bool Volumes() const { return volumes_; }
  // The space for a fresh volume (volumeRoom).
  void ComputeVolumeSpace();

  // Registers a file about to be packed or stored; true when the table is
  // full and the packer must finish its block now.
  bool Register(const PendingEntry& entry);
  // The entry being read (the last one registered).
  PendingEntry& Queued() { return entries_.back(); }
  size_t PendingCount() const { return entries_.size(); }

  // The four steps (file-data events 3, 0, 1, 2).
  void ResetEntries();
  void BeginEntry();
  void EndEntry();
  void NextEntry();
  void OnFileData(int event);

  // The next entry begun (a file of bounded size, packed elsewhere) is gathered
  // in memory and written with its header in one write when it ends, instead
  // of reserving the header's room and coming back to it; null stops that and
  // writes out what is held. Not with volumes (an entry may be cut there); an
  // entry that falls back to storing is written out first and goes the usual way.
  void HoldNextEntry(ProgramDataHooks* hooks);

  // A header without data (a directory) written at the current output position.
  void WriteBareHeader(const std::string& storedName, FileHeader header);

  // volumeRoom ran out in the middle of the current entry's data.
  void VolumeFull() { StartNextVolume(true); }

  // Totals of what was written (shown in the statistics panel unless quiet).
  bool quietStatistics = false;
  long filesWritten = 0;
  long directoriesWritten = 0;
  uint64_t unpackedTotal = 0;
  uint64_t packedTotal = 0;
  int volumeNumber = 1;
  // The main header of the archive being written (rewritten when volumes begin).
  MainHeader mainHeader;
  // The entry's header was cut between volumes at least once (for tests and messages).
  bool anySplit = false;

  // The name the archive or volume being written takes when it is complete
  // (it is written under no name until then), and whether a file of that
  // name may be replaced (the user said so).
  std::string outputName;
  bool replaceOutput = false;
  // Gives the finished archive or volume (FileTable::newArchiveHandle) the
  // name outputName; dosTime, when not 0, is its time. False when the name
  // was free and another process took it meanwhile. The handle stays open.
  bool PlaceOutput(uint32_t dosTime);
  // The volume being written found its name taken by another process: says
  // so and ends the command with "File create error", exit code 2.
  [[noreturn]] void OutputNameTaken();

 private:
  void StartNextVolume(bool cutInData);
  // The set cannot go on (the next volume cannot be created or named): the
  // volumes finished so far are removed, then the command ends.
  [[noreturn]] void AbandonVolumeSet(FatalMessage message, int sysError = 0);
  void ShowTotals();
  void StoreFallback(PendingEntry& entry, int64_t dataStart);
  int64_t OutputPosition();
  // Ends the gathering of the entry being held; with `writeOut` its bytes so far
  // (the header's room and the data) are written as the usual path has them.
  void StopHolding(bool writeOut);

  Program& program_;
  std::vector<PendingEntry> entries_;
  size_t current_ = 0;
  int64_t headerPosition_ = 0;  // output offset of the current entry's header
  int64_t previousHeaderPosition_ = 0;
  ProgramDataHooks* holdNext_ = nullptr;  // HoldNextEntry
  ProgramDataHooks* holding_ = nullptr;   // the current entry is gathered in held_ through these
  std::vector<uint8_t> held_;             // the header's room, then the entry's data

  bool volumes_ = false;
  bool autoSize_ = false;
  int64_t volumeSize_ = 0;
  uint32_t sfxSize_ = 0;
  bool allVolumes_ = false;
  bool hasPrevious_ = false;
  PendingEntry previous_;
  // The volumes of this set finished so far, with the identity each had when
  // it was closed (a name on a changed disk is another file, and is kept).
  struct FinishedVolume {
    std::string name;
    platform::FileId id;
  };
  std::vector<FinishedVolume> finishedVolumes_;
};

}  // namespace zab
