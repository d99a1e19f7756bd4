// Break signals are blocked everywhere and taken by one thread in sigwait,
// so the routine that ends the run never runs inside a signal handler.
#include "platform/platform.h"

#include <signal.h>

static void (*breakRoutine)(int) = nullptr;

static void breakSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGQUIT);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
}

void blockBreakSignals() {
  sigset_t set;
  breakSignals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that closes its end must give a failed send, not end the process.
  signal(SIGPIPE, SIG_IGN);
  // A file that reaches the size limit must give a failed write, reported
  // and flushed like any other, not end the process with its buffer lost.
  signal(SIGXFSZ, SIG_IGN);
}

static void* breakWatcher(void*) {
  sigset_t set;
  breakSignals(&set);
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) == 0) {
      breakRoutine(signalNumber);
      return nullptr;
    }
  }
}

bool startBreakWatcher(void (*onBreak)(int signalNumber)) {
  breakRoutine = onBreak;
  pthread_t thread;
  if (!startThread(&thread, breakWatcher, nullptr, 16384)) return false;
  pthread_detach(thread);
  return true;
}
