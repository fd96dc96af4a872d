// No core dumps and locked pages while passwords are in memory.
#include "platform/secrets.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace zab::platform {

namespace {

bool coreLimitSaved = false;
rlimit savedCoreLimit{};

}  // namespace

bool KeepSecretsOutOfCoreDumps() {
  bool done = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return false;
  if (!coreLimitSaved) {
    savedCoreLimit = limit;
    coreLimitSaved = true;
  }
  // The soft limit is what the kernel applies; the hard limit stays, so that
  // programs started later can have theirs back.
  limit.rlim_cur = 0;
  return setrlimit(RLIMIT_CORE, &limit) == 0 && done;
}

bool CoreDumpsOff() {
  rlimit limit{};
  return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &limit) == 0 &&
         limit.rlim_cur == 0;
}

bool LockInMemory(const void* data, size_t size) {
  if (data == nullptr || size == 0) return true;
  return mlock(data, size) == 0;
}

void RestoreCoreLimitInChild() {
  if (coreLimitSaved) setrlimit(RLIMIT_CORE, &savedCoreLimit);
}

}  // namespace zab::platform
