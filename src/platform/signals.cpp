// Break signals through sigaction; the handler touches one lock-free flag only.
#include "platform/signals.h"

#include <signal.h>

#include <atomic>

namespace zab::platform {

namespace {

std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool installed = false;

extern "C" void OnBreakSignal(int signalNumber) { pendingSignal.store(signalNumber); }

}  // namespace

void InstallBreakHandlers() {
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // file calls go on; the flag is polled after them
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool BreakRequested() { return pendingSignal.load() != 0; }

int LastBreakSignal() { return pendingSignal.load(); }

void ClearBreakRequest() { pendingSignal.store(0); }

void RequestBreak(int signalNumber) { pendingSignal.store(signalNumber); }

}  // namespace zab::platform
