// Opening archives and reading their headers.
//
// IdentifyArchive tells an archive of this system (also of the oldest format
// and behind an extractor module) from anything else and reads its main
// header; ReadBlock then walks the blocks one by one and leaves the current
// block, file header and name in program.archive. All of them read from
// program.files.ArchiveHandle, which the caller has opened (OpenOrWarn or
// OpenOrDie with kOpenArchiveRead, or kOpenArchiveUpdate for changes in place).
//
// Damage is reported and counted (Archive::damage), never trusted: a header
// that cannot be a header ends the walk as "Unexpected end of archive", a
// header with a bad checksum is reported ("file header broken") and used, and
// the walk always moves forward (every block is at least 7 bytes long), so no
// input makes it loop. Read and seek failures end the command through the
// file layer (archive/file_access.h). What was found is also told to the
// program's DamageReporter, when it has one (the commands' error log).
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;

// Told of the damage the header reader and the volume reader meet, after they
// have printed and counted it themselves. Main hands the Program one that
// writes the error log (commands/error_log.h); without one nothing is recorded.
class DamageReporter {
 public:
  virtual ~DamageReporter() = default;
  // message says what was wrong ("file header broken"); aboutFile: it concerns
  // the file header read last (Archive::FileName), not the archive as a whole.
  virtual void Corruption(const std::string& message, bool aboutFile) = 0;
};

// Tells program.damageReporter, when set.
void ReportDamage(Program& program, const std::string& message, bool aboutFile);

// Flags of CheckModifiable.
constexpr int kAllowLocked = 1;  // a locked archive may be changed
constexpr int kAllowVolume = 2;  // a volume may be changed

// ReadBlock's type for "the next block of any type".
constexpr int kAnyBlock = 0;

// Reads from the archive handle at its current position (the file's start)
// and fills the identification fields of program.archive. Returns
// ArchiveKind: 0 when the file is not an archive of this system (ForeignKind
// then tells a ZIP, ARJ or LHA file, and the position is back at 0). After a
// successful return the position is the end of the main header's fixed part.
// A main header with a bad checksum shows "Archive header broken" for a
// second, sets HeaderBroken and goes on. Damage starts counting anew here.
int IdentifyArchive(Program& program);

// IdentifyArchive for the commands that need an archive: not an archive shows
// "Bad archive <name>" and ends with exit code 2; a broken main header ends
// with exit code 3. Returns ArchiveKind.
int OpenArchiveOrDie(Program& program);

// For a command that rewrites the archive: when reading it met damage (a cut,
// a block that cannot be one, a broken header), a copy would lose or
// disguise entries, so the command ends with "Broken archive - use 'Repair'
// command" and exit code 3 before the old archive is replaced.
void RefuseDamagedArchive(Program& program);

// 0 when the open archive may be changed; otherwise shows why ("Cannot modify
// old format archive", "Locked archive", "Cannot modify volume") and returns 1.
// The caller ends with exit code 4 or goes on with its next archive.
int CheckModifiable(Program& program, int flags);

// Reads the next block (kAnyBlock) or the next block of the given type,
// stepping over the others. Returns the bytes read (for a file header the
// fixed part and the name), or 0 at the end of the archive or when the header
// cannot be read as one. For a file header the position is after the name;
// for any other block it is back at the block's start (the caller reads it).
// The end of the file before NextBlock, and a header that cannot be one,
// print "Unexpected end of archive"; both and a broken file header are
// counted in Archive::damage.
int ReadBlock(Program& program, int type);

// 1 when the HeadCrc of the record of that type in program.archive (0x73,
// 0x74 with FileName, 0x75, 0x76, 0x78) matches; always 1 for the oldest
// format. A mismatch is reported (ReportDamage).
int CheckHeaderCrc(Program& program, int type);

// Writes the record of that type from program.archive to the handle with a
// fresh HeadCrc: 0x72 the marker, 0x73 the main header, 0x74 the file header
// and then FileName ("/" becomes "\"; NameSize is set to the name's length,
// HeadSize is the caller's), 0x75, 0x76, 0x78 their headers. Data that follow
// a header are written by the caller. Failures: "Write error", exit code 5.
void WriteBlock(Program& program, int type, int handle);
// The bytes WriteBlock writes for a file header (type 0x74), with the same
// changes to program.archive.
std::string EncodeFileBlock(Program& program);

// From the end of the main header's fixed part to the first block after the
// main header (the archive comment is stepped over).
void SkipMainHeaderRest(Program& program);

// Seeks the archive to the data of the file header read last: NextBlock - PackSize.
void SeekToFileData(Program& program);

}  // namespace zab
