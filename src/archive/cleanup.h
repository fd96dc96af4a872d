// The one clean-up routine, and the reset between commands.
#pragma once

#include <string>

namespace zab {

struct Program;

// The names the clean-up acts on (reset by ResetCommandState).
struct CleanupNames {
  std::string hiddenArchiveName;  // archive renamed away during the file search
  std::string tempArchiveName;    // named temporary file of a new archive or an update
  std::string ExtractingFile;     // file being extracted (deleted when broken off)
};

// The shell's view of an archived file: the temporary copy that the clean-up
// deletes, the panel's name for it, and a CRC failure told when the viewer closes.
struct ViewerFiles {
  bool ViewerTempActive = false;
  std::string ViewerTempFile;
  std::string ViewerTempDir;
  std::string PanelFileName;
  std::string viewCrcFailure;
};

// Cleanup flags.
constexpr int CLEAN_SCREEN = 1;  // restore the screen (stdout mode: print "\n")
constexpr int CLEAN_MEMORY = 2;  // release the work memory
constexpr int CLEAN_FILES = 4;   // close the command's files, remove temporary files

// Wipes the password first, whatever the flags, then does what the flags ask,
// in the order files, screen, memory. Safe to call more than once.
void Cleanup(Program& program, int flags);

// Clears the state that must not survive from one command to the next: the
// hidden, new and extracting file names, the remembered All answer and AssumeYes.
void ResetCommandState(Program& program);

}  // namespace zab
