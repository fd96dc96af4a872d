// Break signals through sigaction; the handler touches lock-free flags and
// writes one byte to the wake-up pipe, nothing else.
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace zab::platform {

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<int> endSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool installed = false;
// The wake-up pipe: [0] is polled beside the input, [1] written by the handler.
int wakePipe[2] = {-1, -1};

bool EndsTheProgram(int signalNumber) { return signalNumber == SIGTERM || signalNumber == SIGHUP; }

void Note(int signalNumber) {
  pendingSignal.store(signalNumber);
  if (EndsTheProgram(signalNumber)) endSignal.store(signalNumber);
}

extern "C" void OnBreakSignal(int signalNumber) {
  int saved = errno;
  Note(signalNumber);
  if (wakePipe[1] >= 0) {
    // Non-blocking: a full pipe already wakes the wait.
    ssize_t written = write(wakePipe[1], "", 1);
    (void)written;
  }
  errno = saved;
}

}  // namespace

void InstallBreakHandlers() {
  if (installed) return;
  installed = true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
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

bool BreakRequested() { return pendingSignal.load() != 0 || endSignal.load() != 0; }

bool EndRequested() { return endSignal.load() != 0; }

int LastBreakSignal() { return pendingSignal.load(); }

void ClearBreakRequest() {
  pendingSignal.store(0);
  endSignal.store(0);
}

void RequestBreak(int signalNumber) { OnBreakSignal(signalNumber); }

int BreakWakeFd() { return wakePipe[0]; }

void DrainBreakWake() {
  if (wakePipe[0] < 0) return;
  char buffer[64];
  while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

void BlockBreakSignalsInThisThread() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
    sigaddset(&blocked, signalNumber);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace zab::platform
