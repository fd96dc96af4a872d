// No core dumps once a password is in memory, and programs started later get
// the core size limit back. Each check runs in a child process of its own,
// since the protection lasts for the rest of the process.
#include "platform/secrets.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace zab::platform {
namespace {

// Runs check in a child process; its result is the child's exit status.
int InChild(int (*check)()) {
  pid_t child = fork();
  if (child == 0) _exit(check());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The locked memory of this process (VmLck of /proc/self/status), in kB.
long LockedKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(SecretsTest, CoreDumpsStayOffOnceTurnedOff) {
  EXPECT_EQ(InChild([] {
              rlimit limit{};
              getrlimit(RLIMIT_CORE, &limit);
              limit.rlim_cur = limit.rlim_max;  // as "ulimit -c unlimited"
              setrlimit(RLIMIT_CORE, &limit);
              if (limit.rlim_cur != 0 && CoreDumpsOff()) return 1;
              if (!KeepSecretsOutOfCoreDumps()) return 2;
              if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 3;
              rlimit now{};
              getrlimit(RLIMIT_CORE, &now);
              if (now.rlim_cur != 0 || now.rlim_max != limit.rlim_max) return 4;
              if (!KeepSecretsOutOfCoreDumps() || !CoreDumpsOff()) return 5;  // a second call
              return 0;
            }),
            0);
}

TEST(SecretsTest, ProgramsStartedLaterGetTheCoreLimitBack) {
  EXPECT_EQ(InChild([] {
              rlimit limit{};
              getrlimit(RLIMIT_CORE, &limit);
              limit.rlim_cur = limit.rlim_max;
              setrlimit(RLIMIT_CORE, &limit);
              if (!KeepSecretsOutOfCoreDumps()) return 1;
              char command[96];
              if (limit.rlim_cur == RLIM_INFINITY)
                std::snprintf(command, sizeof command, "test \"$(ulimit -c)\" = unlimited");
              else
                std::snprintf(command, sizeof command, "test \"$(ulimit -c)\" -ne 0");
              return RunCommandLine(command) == 0 ? 0 : 2;
            }),
            0);
}

// The address sanitizer answers mlock with success and locks nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMlockWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMlockWorks = false;
#else
constexpr bool kMlockWorks = true;
#endif
#else
constexpr bool kMlockWorks = true;
#endif

TEST(SecretsTest, LockedPagesShowAsLockedMemory) {
  if (!kMlockWorks) GTEST_SKIP() << "mlock is not passed on in this build";
  EXPECT_EQ(InChild([] {
              static char buffer[128];
              std::memset(buffer, 1, sizeof buffer);
              if (!LockInMemory(buffer, sizeof buffer)) return 0;  // refused here: best effort
              return LockedKb() > 0 ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace zab::platform
