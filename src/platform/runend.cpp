// The end of a run, claimed by the first thread that ends it: from then on
// only that thread writes to the console, the log and the output files. Any
// other thread that would write (a console text or progress line, or a write
// bracketed by OutputWrite) finds the claim and sleeps until the process
// ends, so the end's texts are the last ones.
#include "platform/consolewriter.h"

#include <unistd.h>

#include <atomic>

// The claim (set under consoleLock) and the thread that made it. outputGate
// is held shared around every log and output-file write, so the claim can
// wait for the writes already under way.
static std::atomic<int> endClaimed{0};
static pthread_t endOwner;
static pthread_rwlock_t outputGate = PTHREAD_RWLOCK_INITIALIZER;
static constexpr std::int64_t END_CLAIM_WAIT_MILLISECONDS = 1000;

bool endClaimedByOther() {
  return endClaimed.load(std::memory_order_acquire) != 0 && pthread_equal(endOwner, pthread_self()) == 0;
}

void sleepUntilTheEnd() {
  for (;;) pause();
}

bool claimRunEnd() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  if (endClaimed.load(std::memory_order_relaxed) != 0) {
    pthread_mutex_unlock(&consoleLock);
    return false;
  }
  endOwner = pthread_self();
  endClaimed.store(1, std::memory_order_release);
  // The progress line as it stood is shown, and drawn no more.
  endProgressLine();
  pthread_mutex_unlock(&consoleLock);
  // Log and file writes already under way end first (a write blocked on a
  // full pipe or a stalled disk is waited for at most a second); none
  // starts after this.
  timespec deadline = wallClockDeadlineAfter(END_CLAIM_WAIT_MILLISECONDS);
  if (pthread_rwlock_timedwrlock(&outputGate, &deadline) == 0) pthread_rwlock_unlock(&outputGate);
  return true;
}

OutputWrite::OutputWrite() {
  pthread_rwlock_rdlock(&outputGate);
  if (endClaimedByOther()) {
    pthread_rwlock_unlock(&outputGate);
    sleepUntilTheEnd();
  }
}

OutputWrite::~OutputWrite() { pthread_rwlock_unlock(&outputGate); }
