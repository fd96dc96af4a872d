// Extract, test and print (x, e, t, p): ExtractCommand is declared in commands/commands.h.
#pragma once

#include <string>
#include <string_view>

namespace zab {

struct Program;

// A stored name made safe to create below the extraction directory.
struct SafeName {
  std::string path;      // "/"-separated, relative, without empty or "." components
  bool refused = false;  // a ".." component (or nothing left): the entry is not extracted
};

// Drops a drive prefix, leading separators and empty or "." components of a
// stored name ("\" or "/" separated); a ".." component refuses the name.
SafeName MakeSafeRelativeName(std::string_view stored);

// Asks for the password of one encrypted file ("Enter password for <name>"),
// without echo. Returns 1 with Password set, -1 when none was given (Password
// cleared).
int AskFilePassword(Program& program, const std::string& fileName);

}  // namespace zab
