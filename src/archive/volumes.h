// Volumes when reading: moving on to the next volume of a multi-volume set.
//
// NextVolume closes the current volume, names the next one (NextVolumeName,
// archive/volume_names.h), opens and identifies it, reads its first file
// header (the continuation of the split file) and leaves the archive handle
// positioned at that file's data. It loads the codec's input fields for the
// continued file, so that the data paths read on from there:
//   program.codec.unpackSourceHandle     the new volume's handle (-1 on failure)
//   program.codec.unpackRemaining        PackSize of the continued part
//   program.codec.continuesInNextVolume  the part has file flag 0x02
//   program.codec.packedFromLaterVolumes PackSize is added (the caller clears
//                                        it when a new file starts)
// The handle is also program.files.ArchiveHandle.
#pragma once

#include <functional>

namespace zab {

struct Program;

// Moves to the next volume. showContinuation (the codec's call) prints the
// continued file's line "     ...     <name>". Returns the new handle, or 0
// when the volume could not be had; the caller counts the error. On 0,
// program.files.ArchiveHandle is either kNoHandle (nothing was opened) or
// the opened file that is not an archive ("Bad archive" was shown): the
// caller closes it as it closes any archive. program.archive.damage goes on
// counting over the volumes of the set. headersRead, when given, is called once
// the volume is identified and its headings are printed, before its first file
// header is read (not for the shell's viewer): the reading commands check the
// volume's authenticity record there (NextVolumeChecked, commands/authenticity.h).
int NextVolume(Program& program, int showContinuation,
               const std::function<void()>& headersRead = {});

// Asks for the disk with the next volume (Options.ArchiveName). Ok and Esc
// return; Cancel ends the command with exit code 255.
void AskInsertDisk(Program& program);

}  // namespace zab
