// Per-entry output steps and volumes when writing.
#include "commands/entry_output.h"

#include <algorithm>
#include <cstdint>

#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "archive/volume_names.h"
#include "codec/cipher.h"
#include "codec/crc.h"
#include "commands/authenticity.h"
#include "commands/codec_hooks.h"
#include "commands/finish.h"
#include "commands/recovery.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "platform/dirscan.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/host_env.h"

namespace zab {
namespace {

// Puts file entries into the archive open at program.files.newArchiveHandle and moves on to a new
// volume when one is full. Entries come in through Register, and OnFileData then steps current_
// through them: BeginEntry leaves room for a header, the codec supplies the data, and EndEntry
// fills the header in and keeps a copy in previous_. StartNextVolume goes back to headerPosition_
// or previousHeaderPosition_ to mark a header as split before it finishes the old volume and
// creates the next. The shared budget is codec.volumeRoom: ComputeVolumeSpace sets it and each
// header placed in a volume is subtracted here.
constexpr int64_t kMinVolumeRoom = 512;
// In bytes. With less than this free, a volume change asks for another disk instead of creating
// the volume.
constexpr uint64_t kMinFreeSpace = 1000;
// Fills the CRC field of a part that goes on in the next volume; the real CRC stands only in the
// header of the last part.
constexpr uint32_t kContinuedCrc = 0xFFFFFFFFu;

// False for directories and labels. Their headers also land in previous_ through WriteBareHeader,
// but they have no data that an empty last part could end.
bool IsFileEntry(const FileHeader& header) {
  return (header.DosAttributes() & (kAttrDosDirectory | kAttrDosLabel)) == 0;
}

constexpr const char* kNameTaken = "%#w%wf\n %s was created by another process meanwhile";
constexpr const char* kPackedTooLarge =
    "%#w%wf\n %s: packed data of 4 GB or more, the archive is not written";
constexpr const char* kErasing = "%wf\n\n Erasing contents of drive %s\n";
constexpr const char* kNotErasing =
    "%wf\n\n %s is not a removable disk of its own: nothing erased\n";

// Removes everything below directory (names beginning with "." are kept), checking
// before each removal that the path still lies on the removable mount.
void EraseBelow(Program& program, const std::string& mount, const std::string& directory) {
  constexpr uint8_t kEverything =
      platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
  platform::DirScan scan(directory, kEverything);
  platform::DirEntry entry;
  while (scan.Next(entry)) {
    // The test for a leading dot also keeps "." and ".." out of the recursion.
    if (entry.name.empty() || entry.name[0] == '.') continue;
    std::string path = directory + entry.name;
    // The mount ends in "/" here, so "/mnt/a/" does not match "/mnt/ab/x". The medium is checked
    // again for every entry, so a disk that stops being removable midway ends the command.
    if (path.compare(0, mount.size(), mount) != 0 || !platform::IsRemovable(mount))
      FatalError(program, FatalMessage::kNone, EXIT_FATAL);
    if (entry.isDirectory && !entry.isSymlink) {
      EraseBelow(program, mount, path + "/");
      // Runs after the contents are gone. Its result is not looked at: a directory that still
      // holds a kept dot name is not empty.
      platform::RemoveDirectory(path);
    } else {
      platform::SetAttributes(path, 0);
      platform::DeleteFile(path);
    }
  }
}

}  // namespace

void EraseTargetDisk(Program& program) {
  const Options& options = program.options;
  if (!options.EraseDisk) return;
  std::string directory = HostDirectory(options.ArchiveName);
  std::string mount = platform::MountPoint(directory);
  std::string home = platform::GetEnvironment("HOME");
  // Every test must pass. An empty HOME drops only the last one, and an empty TempDir stands for
  // the current directory.
  bool ownDisk =
      !mount.empty() && platform::IsRemovable(directory) &&
      !platform::SameFileSystem(directory, "/") && !platform::SameFileSystem(directory, ".") &&
      !platform::SameFileSystem(directory, options.TempDir.empty() ? "." : options.TempDir) &&
      (home.empty() || !platform::SameFileSystem(directory, home));
  if (!ownDisk) {
    PrintMessage(program, kNotErasing, mount.empty() ? directory.c_str() : mount.c_str());
    return;
  }
  // EraseBelow compares paths with this prefix and appends names to it directly, so it needs the
  // closing slash.
  if (mount.back() != '/') mount += '/';
  PrintMessage(program, kErasing, mount.c_str());
  EraseBelow(program, mount, mount);
}

void EntryOutput::SetVolumes(bool volumes, bool autoSize, int64_t volumeSize, uint32_t sfxSize) {
  volumes_ = volumes;
  autoSize_ = autoSize;
  volumeSize_ = volumeSize;
  sfxSize_ = sfxSize;
  // The fields above must be set before ComputeVolumeSpace, which reads volumeSize_ and sfxSize_.
  // Without volumes, volumeRoom is left as it was.
  program_.codec.splitVolumes = volumes;
  if (volumes) ComputeVolumeSpace();
}

void EntryOutput::ComputeVolumeSpace() {
  // Signed 64-bit, because the subtractions can take a small volume below zero before the clamp at
  // the end. For a volume of 1,440,000 bytes the recovery table alone takes 1,440,000 / 256 = 5625
  // bytes.
  int64_t room = volumeSize_ - sfxSize_ - static_cast<int64_t>(kMarkerSize + kMainHeaderSize);
  // The recovery record's table, parity sectors and header.
  if (uint8_t sectors = program_.options.RecoverySectors; sectors != 0 && sectors != kRecoveryAutomatic)
    room -= volumeSize_ / 256 + int64_t{sectors} * static_cast<int64_t>(kRecoverySectorSize) +
            static_cast<int64_t>(kProtectHeaderSize);
  // The stored authenticity record of every volume.
  if (program_.options.AddAuthenticity)
    room -= static_cast<int64_t>(kAuthHeaderSize + kAuthStoredDataSize);
  // A volume too small for its fixed parts still gets 512 bytes of room, and the upper bound keeps
  // the cast to 32 bits in range.
  program_.codec.volumeRoom =
      static_cast<int32_t>(std::clamp<int64_t>(room, kMinVolumeRoom, INT32_MAX));
}

int64_t EntryOutput::OutputPosition() {
  return SeekOrDie(program_, program_.files.newArchiveHandle, 0, SeekFrom::Current);
}

// The entry is stored even when the answer is true, so the 16th is in the table when the packer is
// told to finish. Adding one may move the table, so a reference from Queued() must not be kept
// across this call.
bool EntryOutput::Register(const PendingEntry& entry) {
  entries_.push_back(entry);
  return entries_.size() >= kMaxPendingEntries;
}

// Only the index goes back; unlike NextEntry, no entry is dropped.
void EntryOutput::ResetEntries() { current_ = 0; }

void EntryOutput::OnFileData(int event) {
  switch (event) {
    case 3:
      ResetEntries();
      break;
    case 0:
      BeginEntry();
      break;
    case 1:
      EndEntry();
      break;
    case 2:
      NextEntry();
      break;
    default:
      break;
  }
}

void EntryOutput::BeginEntry() {
  if (current_ >= entries_.size()) return;  // the back end reported more files than queued
  CodecIo& codec = program_.codec;
  // The previous file ended exactly where its volume is full: it gets an
  // empty last part at the start of the next volume.
  if (volumes_ && hasPrevious_ && IsFileEntry(previous_.header) &&
      codec.volumeRoom < static_cast<int32_t>(previous_.header.HeadSize)) {
    // StartNextVolume(false) rewrites the old header on disk with kContinuedCrc, while the real
    // CRC goes into the empty last part. Example: 40 bytes of room are left and the previous
    // header has 60, so that header becomes split and the new volume opens with a 60-byte header
    // and no data.
    uint32_t finalCrc = previous_.header.FileCrc;
    StartNextVolume(false);
    FileHeader last = previous_.header;
    last.PackSize = 0;
    last.FileCrc = finalCrc;
    last.HeadFlags = static_cast<uint16_t>((last.HeadFlags & ~kFileSplitAfter) | kFileSplitBefore);
    int handle = program_.files.newArchiveHandle;  // the new volume
    int64_t end = OutputPosition();
    // StartNextVolume left the output just behind the room it reserved, so one header size back is
    // where this part's header belongs.
    SeekOrDie(program_, handle, end - last.HeadSize, SeekFrom::Start);
    program_.archive.FileHeader = last;
    program_.archive.FileName = previous_.storedName;
    WriteBlock(program_, kFileType, handle);
    SeekOrDie(program_, handle, end, SeekFrom::Start);
    // The previous file is now complete, and clearing this prevents a second empty part for it.
    hasPrevious_ = false;
  }
  PendingEntry& entry = entries_[current_];
  int handle = program_.files.newArchiveHandle;
  // The header may be larger than the room left; the budget stops at zero and does not go
  // negative.
  codec.volumeRoom = std::max<int32_t>(0, codec.volumeRoom - entry.header.HeadSize);
  // The request serves one entry and is used up here. held_ starts with zeros the size of the
  // header, so the data gathered behind them already stand at their final distance from it.
  if (holdNext_ != nullptr && !volumes_) {
    holding_ = holdNext_;
    holdNext_ = nullptr;
    held_.assign(entry.header.HeadSize, 0);
    holding_->heldArchiveWrites = &held_;
  } else {
    headerPosition_ = OutputPosition();
    SeekOrDie(program_, handle, headerPosition_ + entry.header.HeadSize, SeekFrom::Start);
  }
  codec.packedThisFile = 0;
  if (entry.header.HeadFlags & kFilePassword) {
    // Key and version are set anew for each entry because the codec's state outlives it: a plain
    // file after an encrypted one must go back to 0.
    SetCipherKey(codec.cipher, program_.options.Password);
    codec.cipherVersion = 20;
  } else {
    codec.cipherVersion = 0;
  }
}

void EntryOutput::HoldNextEntry(ProgramDataHooks* hooks) {
  holdNext_ = hooks;
  if (hooks == nullptr) StopHolding(true);
}

// With writeOut, headerPosition_ becomes the place where held_ lands, so the later seek back to
// the header works as if the room had been reserved on disk. Without it, held_ stays filled for
// EndEntry to complete and write.
void EntryOutput::StopHolding(bool writeOut) {
  if (holding_ == nullptr) return;
  holding_->heldArchiveWrites = nullptr;
  holding_ = nullptr;
  if (!writeOut) return;
  headerPosition_ = OutputPosition();
  WriteOrDie(program_, program_.files.newArchiveHandle, held_.data(), held_.size());
  held_.clear();
}

// Replaces the packed data of an entry by a plain copy of its source, starting over at dataStart.
// Needs an open, seekable sourceHandle and an entry that lies wholly in the current output.
void EntryOutput::StoreFallback(PendingEntry& entry, int64_t dataStart) {
  CodecIo& codec = program_.codec;
  int handle = program_.files.newArchiveHandle;
  SeekOrDie(program_, handle, dataStart, SeekFrom::Start);
  SeekOrDie(program_, entry.sourceHandle, 0, SeekFrom::Start);
  if (codec.hooks) codec.hooks->PackSourceRewound();
  codec.packSourceHandle = entry.sourceHandle;
  codec.packFromMemory = false;
  // All counters and the CRC start again, or the bytes of the packing pass would be counted twice.
  codec.packRemaining = entry.header.UnpSize;
  codec.packTotalRead = 0;
  codec.packCrc = kCrc32Init;
  codec.packedThisFile = 0;
  entry.doneCount = 0;
  bool tracked = codec.trackQueuedFile;
  codec.trackQueuedFile = false;
  if (PackStored(codec) < 0) FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
  codec.trackQueuedFile = tracked;
  entry.header.FileCrc = codec.packCrc;
  entry.header.UnpSize = codec.packTotalRead;  // the file may have shrunk since it was packed
  // The stored copy is shorter than the packed one it overwrites: for 1000 bytes that packed to
  // 1040, the last 40 must be cut off.
  TruncateOrDie(program_, handle, OutputPosition());
  entry.header.Method = kMethodStore;
  entry.header.SetDictionaryBits(0);  // a stored copy has no dictionary
  // The test keeps the progress count from falling below zero.
  if (program_.progress.processed >= entry.header.UnpSize)
    program_.progress.processed -= entry.header.UnpSize;  // the file was read twice
}

void EntryOutput::EndEntry() {
  if (current_ >= entries_.size()) return;
  CodecIo& codec = program_.codec;
  int handle = program_.files.newArchiveHandle;
  PendingEntry& entry = entries_[current_];
  bool encrypted = (entry.header.HeadFlags & kFilePassword) != 0;
  // Storing is chosen only when packing made the file larger: 1040 bytes for 1000 fall back,
  // exactly 1000 do not. With volumes an earlier part may already be closed, and in a solid
  // archive later files build on the packed history, so neither can be redone.
  bool fallback = codec.packedThisFile > entry.header.UnpSize && !volumes_ &&
                  !program_.archive.ArchiveSolid && !encrypted && entry.sourceHandle >= 0 &&
                  entry.header.Method != kMethodStore;
  bool held = holding_ != nullptr && !fallback;
  // Must come before StoreFallback: when a held entry falls back, this writes it out and sets the
  // headerPosition_ from which the data start is computed.
  StopHolding(!held);
  if (fallback) StoreFallback(entry, headerPosition_ + entry.header.HeadSize);
  // The format's packed sizes are 32-bit: an encrypted or solid file near 4 GiB that
  // did not pack (and cannot fall back to storing) cannot get a true header, and a
  // false one would lose every entry after it. The command ends instead.
  if (codec.packedThisFile > UINT32_MAX) {
    PrintMessage(program_, kPackedTooLarge, entry.storedName.c_str());
    FatalError(program_, FatalMessage::kNone, EXIT_FATAL);
  }
  FileHeader header = entry.header;
  // The entry keeps the running CRC; the format wants it inverted, so the change is made in the
  // copy.
  header.FileCrc = ~entry.header.FileCrc;
  header.PackSize = static_cast<uint32_t>(codec.packedThisFile);
  // Set only if StartNextVolume cut this file. The header written now belongs to the last part,
  // which continues a file but is not itself continued.
  if (header.HeadFlags & kFileSplitAfter)
    header.HeadFlags =
        static_cast<uint16_t>((header.HeadFlags & ~kFileSplitAfter) | kFileSplitBefore);
  header.UnpVer = kUnpVer20;
  // EncodeFileBlock and WriteBlock take the header and name from here, so both must be set before
  // either call.
  program_.archive.FileHeader = header;
  program_.archive.FileName = entry.storedName;
  UpdateLatestTime(program_, header);
  std::string block;
  if (held) block = EncodeFileBlock(program_);
  if (held && block.size() == entry.header.HeadSize) {
    // The header in the room before the data, and all of it in one write.
    std::copy(block.begin(), block.end(), held_.begin());
    WriteOrDie(program_, handle, held_.data(), held_.size());
    held_.clear();
  } else {
    if (held) {  // a header of another size than its room: written out the usual way
      headerPosition_ = OutputPosition();
      WriteOrDie(program_, handle, held_.data(), held_.size());
      held_.clear();
    }
    // The next entry starts wherever the output stands, so the position behind the data must be
    // restored after the header is written.
    int64_t end = OutputPosition();
    SeekOrDie(program_, handle, headerPosition_, SeekFrom::Start);
    WriteBlock(program_, kFileType, handle);
    SeekOrDie(program_, handle, end, SeekFrom::Start);
  }
  unpackedTotal += header.UnpSize;
  packedTotal += header.PackSize;
  filesWritten++;
  ShowTotals();
  entry.ended = true;
  // A copy, because NextEntry may erase the entry before a volume change needs it again.
  previous_ = entry;
  previous_.header = header;
  previous_.header.FileCrc = ~entry.header.FileCrc;  // the final CRC, for an empty last part
  previousHeaderPosition_ = headerPosition_;
  hasPrevious_ = true;
  current_++;
}

// Entries that have not ended keep their order and move to the front: of three with two ended, the
// third becomes index 0 for the next pass.
void EntryOutput::NextEntry() {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [](const PendingEntry& e) { return e.ended; }),
                 entries_.end());
  current_ = 0;
}

void EntryOutput::ShowTotals() {
  if (quietStatistics || program_.options.StdoutMode) return;
  ShowStatistics(program_, {.files = filesWritten,
                            .directories = directoriesWritten,
                            .archives = volumeNumber,
                            .size = static_cast<long>(unpackedTotal),
                            .packed = static_cast<long>(packedTotal)});
  SelectWindow(program_, kWindowFiles);
}

// header.HeadSize must equal what WriteBlock puts out, since the header's position is found by
// subtracting it afterwards. A directory recorded as previous_ also keeps BeginEntry from adding
// an empty last part.
void EntryOutput::WriteBareHeader(const std::string& storedName, FileHeader header) {
  CodecIo& codec = program_.codec;
  if (volumes_) codec.volumeRoom = std::max<int32_t>(0, codec.volumeRoom - header.HeadSize);
  program_.archive.FileHeader = header;
  program_.archive.FileName = storedName;
  WriteBlock(program_, kFileType, program_.files.newArchiveHandle);
  directoriesWritten++;
  ShowTotals();
  hasPrevious_ = true;
  previous_.storedName = storedName;
  previous_.header = header;
  // Only a volume set comes back to it.
  if (volumes_) previousHeaderPosition_ = OutputPosition() - header.HeadSize;
}

bool EntryOutput::PlaceOutput(uint32_t dosTime) {
  return PlaceArchive(program_, program_.files.newArchiveHandle, outputName, replaceOutput,
                      dosTime);
}

void EntryOutput::OutputNameTaken() {
  PrintMessage(program_, kNameTaken, outputName.c_str());
  FatalError(program_, FatalMessage::kCreateError, EXIT_FATAL);
}

// With cutInData the current entry is split where its data stand; otherwise the finished previous_
// is marked as continued. The old volume is completed and named before the next name, disk and
// file are dealt with, and on return the output stands behind the room for the next part's header.
void EntryOutput::StartNextVolume(bool cutInData) {
  Options& options = program_.options;
  CodecIo& codec = program_.codec;
  FileTable& files = program_.files;
  anySplit = true;

  // Tested before the old volume is touched, so a set that has run out of names ends before its
  // headers are rewritten.
  if (NextVolumeName(options.ArchiveName).empty()) AbandonVolumeSet(FatalMessage::kTooManyVolumes);

  PendingEntry& entry = cutInData ? entries_[current_] : previous_;
  int64_t entryPosition = cutInData ? headerPosition_ : previousHeaderPosition_;
  // The size of the entry being read now stands in a volume that is closed for good:
  // a file that ends before it is made up to it with zeros.
  if (cutInData && current_ + 1 == entries_.size()) codec.packPadShortSource = true;
  FileHeader header = entry.header;
  // A part never outgrows a volume, whose size is below 2 GiB.
  header.PackSize = cutInData ? static_cast<uint32_t>(codec.packedThisFile) : header.PackSize;
  // Each part's header gives only the packed bytes in its own volume, so the count restarts at
  // every cut.
  codec.packedThisFile = 0;
  volumeNumber++;
  // For a file over three volumes, the first cut sets only split-after, the second finds that flag
  // and sets both, and EndEntry leaves the last part with split-before alone.
  if (header.HeadFlags & kFileSplitAfter) header.HeadFlags |= kFileSplitBefore;
  header.HeadFlags |= kFileSplitAfter;
  if (cutInData) entry.header.HeadFlags = header.HeadFlags;
  header.FileCrc = kContinuedCrc;

  // True only at the first cut, because the flag stays in mainHeader for the later volumes. The
  // header already on disk lacks it and is rewritten below.
  if (!(mainHeader.HeadFlags & kMainVolume)) {
    mainHeader.HeadFlags |= kMainVolume;
    allVolumes_ = false;
  }
  int handle = files.newArchiveHandle;
  int64_t end = OutputPosition();
  SeekOrDie(program_, handle, sfxSize_ + kMarkerSize, SeekFrom::Start);
  program_.archive.MainHeader = mainHeader;
  WriteBlock(program_, kMainType, handle);
  SeekOrDie(program_, handle, entryPosition, SeekFrom::Start);
  program_.archive.FileHeader = header;
  program_.archive.FileName = entry.storedName;
  WriteBlock(program_, kFileType, handle);
  SeekOrDie(program_, handle, end, SeekFrom::Start);
  if (options.StdoutMode && !PlainStdout(program_)) PrintMessage(program_, "\b\b\b\b    ");
  // Added at the end of the volume, once the main and file headers above have their final
  // contents.
  PutAuthenticity(program_, handle, sfxSize_, false);
  AddRecoveryRecord(program_, handle, sfxSize_);
  uint32_t volumeTime = options.ArchiveTime == 2 ? program_.names.LatestTime : 0;
  if (volumeTime != 0) platform::SetHandleTime(handle, volumeTime);
  // The finished volume takes its name; the next one is written under none.
  if (!PlaceOutput(volumeTime)) OutputNameTaken();
  // Read while the handle is still open. A volume whose identity cannot be read is not listed, so
  // AbandonVolumeSet leaves it in place.
  platform::FileResult<platform::FileId> finishedId = platform::GetHandleId(handle);
  if (finishedId.ok()) finishedVolumes_.push_back({outputName, finishedId.value});
  CloseOrDie(program_, handle);

  // The following volumes carry no comment, authenticity or recovery record.
  mainHeader.HeadFlags &= static_cast<uint16_t>(~(kMainComment | kMainAuth | kMainProtect));
  mainHeader.HeadSize = kMainHeaderSize;
  mainHeader.AuthPos = 0;
  // From the second volume on, the main header directly follows the marker; both the seek at the
  // next cut and ComputeVolumeSpace rely on this.
  sfxSize_ = 0;

  NextVolumeName(program_);
  // A reference to the option, so from here on it is the new volume's name, and the disk checks
  // below apply to that volume.
  const std::string& name = options.ArchiveName;
  std::string directory = HostDirectory(name);
  bool onWorkDrive =
      platform::SameFileSystem(directory, options.TempDir.empty() ? "." : options.TempDir);
  if (!onWorkDrive && !allVolumes_ && platform::IsRemovable(directory)) {
    SaveScreen(program_);
    int answer = Prompt(program_, kBoxQuestion, "Next volume",
                        {"%^%#rCreate next volume ?", kButtonsYesNoAll});
    RestoreScreen(program_);
    // 3 is "all" and stops the question for the rest of the set, 1 goes on once, and any other
    // answer ends the command.
    if (answer == 3) {
      allVolumes_ = true;
    } else if (answer != 1) {
      FatalError(program_, FatalMessage::kNone, EXIT_BREAK);
    }
  }
  // Comes before the space check so that what is erased counts as free.
  EraseTargetDisk(program_);
  for (;;) {
    // A failed query counts as a full disk. With automatic size the volume takes what this disk
    // has free, capped at 2,147,483,647 bytes. Only answer 2 leaves the loop by ending the
    // command; any other tries again.
    auto free = platform::FreeSpace(directory);
    if (free.ok() && free.value >= kMinFreeSpace) {
      if (autoSize_) volumeSize_ = static_cast<int64_t>(std::min<uint64_t>(free.value, INT32_MAX));
      break;
    }
    SaveScreen(program_);
    int answer = Prompt(program_, kBoxQuestion, "Disk full",
                        {"%^%#rDisk full. Insert next", kButtonsOkCancel});
    RestoreScreen(program_);
    if (answer == 2) FatalError(program_, FatalMessage::kNone, EXIT_BREAK);
  }

  // An old file of the volume's name is asked about now and replaced when
  // the volume is complete.
  std::string volumeName = name;
  int choice = ChooseOutputName(program_, volumeName, kOverwriteAsk);
  if (choice == kCreateSkipped) AbandonVolumeSet(FatalMessage::kCreateError);
  int newHandle = CreateNewArchive(program_, volumeName);
  if (newHandle == kNoHandle) AbandonVolumeSet(FatalMessage::kCreateError, program_.files.lastSysError);
  files.newArchiveHandle = newHandle;
  // Must change together with files.newArchiveHandle, as the old handle is closed by now.
  codec.packDestHandle = newHandle;
  outputName = volumeName;
  replaceOutput = choice == kOutputReplace;
  WriteBlock(program_, kMarkerType, newHandle);
  program_.archive.MainHeader = mainHeader;
  WriteBlock(program_, kMainType, newHandle);

  const char* solid = (mainHeader.HeadFlags & kMainSolid) ? "solid " : "";
  if (options.StdoutMode) PrintMessage(program_, "\n");
  PrintMessage(program_, "%ws\n Creating %sarchive %s", solid, volumeName.c_str());
  if (options.StdoutMode) PrintMessage(program_, "\n");
  // Needs the new volumeSize_ and the cleared sfxSize_. The header of the next part is then taken
  // off: 999,000 bytes of room and a 60-byte header leave 998,940.
  ComputeVolumeSpace();
  int64_t position = OutputPosition();
  SeekOrDie(program_, newHandle, position + header.HeadSize, SeekFrom::Start);
  codec.volumeRoom = std::max<int32_t>(0, codec.volumeRoom - header.HeadSize);
  // EndEntry or the next cut fills in the header here. When no data were cut, BeginEntry writes
  // the part's header itself.
  if (cutInData) headerPosition_ = position;
  // The line of the file's next part; for a file or a pipe without the percentage's room.
  if (options.StdoutMode)
    PrintMessage(program_, PlainStdout(program_) ? " ...       %-50s" : " ...       %-55s",
                 entry.storedName.c_str());
}

void EntryOutput::AbandonVolumeSet(FatalMessage message, int sysError) {
  // The first volumes of a set are of no use without the rest.
  for (const FinishedVolume& volume : finishedVolumes_) {
    // A volume is deleted only if its name still leads to the same file; an identity that cannot
    // be read leaves it alone.
    platform::FileResult<platform::FileId> id = platform::GetFileId(volume.name);
    if (id.ok() && id.value == volume.id) platform::DeleteFile(volume.name);
  }
  finishedVolumes_.clear();
  FatalError(program_, message, EXIT_FATAL, sysError);
}

}  // namespace zab
