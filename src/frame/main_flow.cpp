// Start-up and main flow.
#include "frame/main_flow.h"

#include <cstdio>

#include "frame/program.h"
#include "frame/exit_codes.h"

namespace zab {

int Main(int, char**) {
  Program program;
  (void)program;
  std::printf("\n  ZAB 2.00 beta 3\n");
  return EXIT_OK;
}

}  // namespace zab
