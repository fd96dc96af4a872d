// The archive panel: one level of an archive shown like a directory.
//
// The archive stays open (FileTable::ArchiveHandle) while the panel shows
// it; it is closed when the archive is left or a command is handed over.
// The headers are read once into the shell state's headerCache; moving between
// inner directories lists from the cache.
#pragma once

#include <string>

namespace zab {

struct Program;
struct ShellState;

// Enter on a file (or EnterArchive): opens Options.ArchiveName (the entry
// under the cursor unless EnterArchive is set) and shows its top level.
// Returns false when it is no archive of this system (the file panel stays).
bool OpenArchivePanel(Program& program, ShellState& shell);

// Fills the panel for the current InnerPath; first reads the archive again.
void ReadArchiveList(Program& program, ShellState& shell, bool first);

// Enter on a directory entry ("..      " goes up).
void ChangeInnerDirectory(Program& program, ShellState& shell, int index);

// Leaves the archive for the file panel, the cursor on the archive.
void LeaveArchive(Program& program, ShellState& shell);

// Left and Right: the previous or next volume. When it exists the archive
// is closed, Options.ArchiveName names it and EnterArchive is set: the caller
// starts the call afresh, which opens it. Otherwise nothing changes.
bool MoveToVolume(Program& program, ShellState& shell, int direction);
// The name of the volume before name ("" when there is none): .z01 -> .z00,
// .z00 -> .zab (or .exe when there is no .zab), the case of the letters kept.
std::string PreviousVolumeName(const std::string& name);

// Closes the archive file (the panel state stays).
void CloseArchiveFile(Program& program);

// Frame, title, information panel of the archive panel.
void DrawArchivePanel(Program& program, ShellState& shell);
// Method, dictionary and ratio of the entry under the cursor (row R-2, column 68).
void DrawArchiveStatusColumns(Program& program, ShellState& shell);

}  // namespace zab
