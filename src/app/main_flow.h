// Start-up, the choice between one command and the shell, and the end of the process.
#pragma once

namespace zab {

// Runs zab with the process arguments and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace zab
