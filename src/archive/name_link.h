// The frame's use of the name list and the archive-name expansion.
#pragma once

#include <string>

namespace zab {

struct Program;

// Adds a mask or name of the command line (or of a list file) to the name list.
void AddToNameList(Program& program, const std::string& name);

// Rewinds the name list and removes its temporary file.
void DiscardNameList(Program& program);

// After the archive name is set: expands wildcards in it for the commands
// that take several archives, and sizes the name list for the command.
void PrepareArchiveNames(Program& program);

}  // namespace zab
