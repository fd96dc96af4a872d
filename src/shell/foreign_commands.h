// Commands on ZIP, ARJ and LHA archives, carried out by the host's archivers.
//
// The shell browses these formats itself (shell/foreign_lists.h); what the
// user chooses in such a panel is run by the archiver of the format: unzip
// and zip (with unzipsfx for self-extracting archives) for ZIP, arj for ARJ,
// lha (lhasa, which lists, tests and extracts only) for LHA. Each program is
// started from an argument vector: archive names, inner names and paths are
// arguments, never text for a shell. A password is never put on a command
// line (other users can read those): unzip asks for it on the terminal by
// itself, arj is told to ask (-g?).
#pragma once

#include <string>
#include <vector>

namespace zab {

struct Program;
struct ShellState;

// One command on a foreign archive, as the shell hands it over.
struct ForeignRequest {
  int kind = 0;                    // ForeignKind: 1 ZIP, 2 ARJ, 3 LHA
  std::string command;             // Options.Command; its first two characters count
  std::string archive;             // the archive's path
  std::vector<std::string> names;  // inner names with "\" separators; "*.*" ends a level
  bool allFiles = false;           // names stand for the whole level (no path matching)
  bool askPassword = false;        // let the program ask for the password
  std::string workDir;             // ARJ's work directory for its temporary archive
  std::string destination;         // where extracted files go ("": the current directory)
  std::string listFile;            // ARJ: the file that holds the names
};

// The program that carries out command on an archive of kind, "" when the
// format's archiver cannot (lhasa does not delete, comment or make
// self-extracting archives).
std::string ForeignProgramName(int kind, const std::string& command);

// The Debian package that brings program.
std::string ForeignPackageName(const std::string& program);

// The argument vector of a request (args[0] the program). A self-extracting
// ZIP archive is the one exception: unzipsfx and the archive are joined
// first, and the vector given for it adjusts the joined file (zip -A on the
// request's archive, which names the joined file).
std::vector<std::string> ForeignArguments(const ForeignRequest& request);

// ARJ's list file: the request's names, one per line.
std::string ForeignListText(const ForeignRequest& request);

// True when the command the shell handed over is for the foreign archive it
// was browsing.
bool ForeignCommandPending(const Program& program, const ShellState& shell);

// Carries out Options.Command on the shell's foreign archive
// (Options.ArchiveName) for the names in the name list: the screen is
// cleared and the terminal given to the archiver, whose output stays on the
// terminal until the screen is drawn again. Viewing (CMD_VIEW_EXTRACTED)
// extracts the entry into a fresh private directory of the work directory,
// shows it in the built-in viewer, or with Command[1] = 1 in the external
// one, and removes the directory on every way out. A program that is not
// installed gives a box naming the package to install.
void RunForeignCommand(Program& program, ShellState& shell);

}  // namespace zab
