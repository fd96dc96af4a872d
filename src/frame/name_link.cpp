// The frame's use of the name list.
#include "frame/name_link.h"

#include "frame/program.h"

namespace zab {

void AddToNameList(Program& program, const std::string& name) {
  program.run.CommandNames.push_back(name);
}

void DiscardNameList(Program& program) { (void)program; }

void PrepareArchiveNames(Program& program) { (void)program; }

}  // namespace zab
