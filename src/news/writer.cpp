// The background writer of the articles: one thread for the run stores
// them in the output file. The walk hands each article (or each piece of a
// large one) over through a byte queue in writeBuffer and goes on with the
// next; it waits for the writer only while the queue has no room for what
// it hands over. The file is opened once, when the first text to be saved
// is handed over, and closed when the walk ends, on every end of it.
#include "news/news.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "session/session.h"

// The writer calls no more than the staging and the file writes.
constexpr std::size_t WRITER_STACK_SIZE = 8192;

constexpr std::size_t QUEUE_SIZE = SAVE_BUFFER_SIZE;
static_assert(sizeof writeBuffer == QUEUE_SIZE, "the queue is writeBuffer");

// How long the writer waits before it looks at the queue on its own and
// writes out a partial stage.
constexpr std::int64_t STAGE_IDLE_MILLISECONDS = 50;

// The queued bytes that are worth waking the writer for.
constexpr std::size_t WAKE_BYTES = NEWS_STAGE_SIZE;

static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queueFilled;  // the main thread handed text over, or closed the queue
static pthread_cond_t queueDrained;  // the writer took text out
// The queue: queueUsed bytes from queueHead on, wrapping at QUEUE_SIZE. The
// bytes are the writer's until it takes them out; the rest is the main
// thread's.
static std::size_t queueHead = 0;
static std::size_t queueUsed = 0;
static bool queueClosed = false;
// The writer waits with nothing to do and no time limit; the main thread
// waits for room.
static bool writerAsleep = false;
static bool mainWaiting = false;

static NewsStage articleStage;
static bool savingBegun = false;
static pthread_t writerThreadId;
static bool writerRunning = false;

[[noreturn]] static void failedWrite() { fatalError(Outcome::WriteError, "Error: Could not write to file"); }

static void stageOrFail(const char* text, std::size_t length) {
  bool written = stageNewsText(&articleStage, text, length);
  stampActivity();
  if (!written) failedWrite();
}

static void writeStageOrFail() {
  bool written = writeNewsStage(&articleStage);
  stampActivity();
  if (!written) failedWrite();
}

// Thread routine: takes the queued text out in order and stages it for the
// file, until the queue is closed and empty; then writes out the stage and
// closes the file. It is woken only when a stage's worth waits in the queue,
// when the main thread needs room, or when the queue is closed; otherwise it
// looks on its own after a short while, takes what came and writes out what
// it has staged. So the walk does not wake it for every article, and the
// file is never more than that while behind. A failed write ends the run.
static void* writeQueuedText(void*) {
  pthread_mutex_lock(&queueLock);
  for (;;) {
    bool waited = false;
    while (!queueClosed && queueUsed < WAKE_BYTES && !waited) {
      if (queueUsed == 0 && articleStage.used == 0) {
        writerAsleep = true;
        pthread_cond_wait(&queueFilled, &queueLock);
        writerAsleep = false;
        continue;
      }
      timespec deadline = monotonicDeadline(monotonicMillisecondsNow() + STAGE_IDLE_MILLISECONDS);
      waited = pthread_cond_timedwait(&queueFilled, &queueLock, &deadline) == ETIMEDOUT;
    }
    while (queueUsed > 0) {
      std::size_t from = queueHead;
      std::size_t count = queueUsed < QUEUE_SIZE - from ? queueUsed : QUEUE_SIZE - from;
      pthread_mutex_unlock(&queueLock);
      stageOrFail(writeBuffer + from, count);
      pthread_mutex_lock(&queueLock);
      queueHead = (from + count) % QUEUE_SIZE;
      queueUsed -= count;
      if (mainWaiting) pthread_cond_signal(&queueDrained);
    }
    if (queueClosed) break;
    if (waited) {
      pthread_mutex_unlock(&queueLock);
      writeStageOrFail();
      pthread_mutex_lock(&queueLock);
    }
  }
  pthread_mutex_unlock(&queueLock);
  bool closed = closeNewsFile(&articleStage);
  stampActivity();
  if (!closed) failedWrite();
  return nullptr;
}

// The first text that will be saved is handed over: the output file is
// replaced (or, with -a or -o, appended to) now, so a run that ends before
// (a refused group, a connection lost before any article was whole) leaves
// it as it was.
static void beginSaving() {
  savingBegun = true;
  beginNewsStage(&articleStage, openNewsFile());
  initialiseMonotonicCondition(&queueFilled);
  initialiseMonotonicCondition(&queueDrained);
  // No thread to be had: the main thread writes each article itself.
  writerRunning = startThread(&writerThreadId, writeQueuedText, nullptr, WRITER_STACK_SIZE);
}

// Copies the text into the queue behind what is there, waiting while there
// is no room for it. length is at most QUEUE_SIZE.
static void queueText(const char* text, std::size_t length) {
  pthread_mutex_lock(&queueLock);
  while (QUEUE_SIZE - queueUsed < length) {
    mainWaiting = true;
    pthread_cond_signal(&queueFilled);
    pthread_cond_wait(&queueDrained, &queueLock);
    mainWaiting = false;
  }
  std::size_t at = (queueHead + queueUsed) % QUEUE_SIZE;
  pthread_mutex_unlock(&queueLock);
  // The free part of the queue is the main thread's alone: the copy needs no lock.
  std::size_t first = length < QUEUE_SIZE - at ? length : QUEUE_SIZE - at;
  std::memcpy(writeBuffer + at, text, first);
  std::memcpy(writeBuffer, text + first, length - first);
  pthread_mutex_lock(&queueLock);
  std::size_t before = queueUsed;
  queueUsed += length;
  if (writerAsleep || (before < WAKE_BYTES && queueUsed >= WAKE_BYTES)) pthread_cond_signal(&queueFilled);
  pthread_mutex_unlock(&queueLock);
}

void saveArticleText(const char* text, std::size_t length) {
  if (!savingBegun) beginSaving();
  if (writerRunning) {
    queueText(text, length);
  } else {
    stageOrFail(text, length);
  }
}

void stopArticleWriter() {
  if (!savingBegun) return;
  savingBegun = false;
  if (!writerRunning) {
    if (!closeNewsFile(&articleStage)) failedWrite();
    return;
  }
  pthread_mutex_lock(&queueLock);
  queueClosed = true;
  pthread_cond_signal(&queueFilled);
  pthread_mutex_unlock(&queueLock);
  joinThread(writerThreadId);
  writerRunning = false;
}

void finishArticleFile() {
  // A walk that saved nothing still replaces the file (a clean end with
  // nothing to save), as any other run does with an empty reply.
  if (!savingBegun) beginSaving();
  stopArticleWriter();
}
