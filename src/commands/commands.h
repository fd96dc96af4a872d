// Entry points of the command families, called by the dispatcher.
#pragma once

namespace zab {

struct Program;

void ListCommand(Program& program);        // l, v
void ExtractCommand(Program& program);     // x, e, t, p and the shell's view code 1
void AddFiles(Program& program);           // a, m, mf, f, u
void DeleteFiles(Program& program);        // d
void CommentCommand(Program& program);     // c, cf, cw
void AddRecoveryRecord(Program& program);  // rr[N]
void RepairArchive(Program& program);      // r
void LockArchive(Program& program);        // k
void ConvertToSfx(Program& program);       // s

}  // namespace zab
