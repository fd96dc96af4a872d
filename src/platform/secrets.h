// Keeping passwords out of core dumps and swap.
//
// Once a password is in memory the process makes no core dump: it is marked
// not dumpable (which also keeps other processes of the user from reading its
// memory through ptrace or /proc/<pid>/mem) and its core size limit is set to
// 0. This lasts for the rest of the process, since copies of a password may
// remain in memory that was freed. Programs started afterwards get the old
// core size limit back (RestoreCoreLimitInChild).
//
// The pages of a password buffer are locked into memory where the host allows
// (mlock; RLIMIT_MEMLOCK may refuse), so that they are never written to swap.
// Locks do not nest, so none is ever undone: the pages stay locked until the
// process ends.
#pragma once

#include <cstddef>

namespace zab::platform {

// Turns core dumps off for the rest of the process; safe to call again. True
// when both steps took effect.
bool KeepSecretsOutOfCoreDumps();

// True when the process is not dumpable and its core size limit is 0.
bool CoreDumpsOff();

// Locks the pages that hold [data, data + size) into memory; false when the
// host refused (nothing else happens then).
bool LockInMemory(const void* data, size_t size);

// In a child process between fork and exec (async-signal-safe): the core size
// limit the process had before KeepSecretsOutOfCoreDumps, when it ran.
void RestoreCoreLimitInChild();

}  // namespace zab::platform
