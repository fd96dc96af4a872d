// The frame's use of the name list.
#include "archive/name_link.h"

#include "archive/archive_names.h"
#include "archive/mask_list.h"
#include "archive/program.h"

namespace zab {

void AddToNameList(Program& program, const std::string& name) { AddName(program, name); }

void DiscardNameList(Program& program) { ResetNames(program); }

void PrepareArchiveNames(Program& program) {
  ExpandArchiveNames(program);  // nothing for a, f, u, m and d
  SizeNameList(program);
}

}  // namespace zab
