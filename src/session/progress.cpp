// The progress of a transfer: its state, reported by the transfer step by
// step and byte by byte, and the lines the console's writer makes from it.
#include "session/session.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

// The progress line of a transfer. On a terminal: the turning mark with the
// bar it leaves behind, then the percent done, the bytes so far, the rate
// and the time left (without a known length: the bytes and the rate), all
// within the terminal's width. On a plain console: a line of the bytes so
// far, of how many, and the same figures. The transfer only reports its
// steps and bytes; the platform's writer decides when a line is written
// (a terminal's at most once per frame, a plain one at most once a second)
// and makes it from this state, so the state is kept in atomics: the thread
// that transfers updates it while the writer's thread may be drawing.
//
// The bar keeps the marks' own rules: a step shows the next of the ten
// marks at the head; after the tenth the head moves on one cell, leaving a
// full cell behind. Where the head would pass the bar's last cell it goes
// on from the bar's first cell, over the full cells of the lap before.
static std::atomic<std::uint64_t> progressCells{0};   // full cells left behind
static std::atomic<int> progressHead{0};              // mark at the head; -1: a blank
static std::atomic<std::uint64_t> progressSoFar{0};
static std::atomic<std::uint64_t> progressTotal{PROGRESS_NO_TOTAL};
static std::atomic<std::int64_t> progressStartMs{0};
// Only the drawing routine touches these once the line has started: the
// column the line starts in and the columns the last frame took.
static int progressColumn = 0;
static int progressDrawn = 0;

// A byte count in at most six characters: "950B", "17.6K", "999.9M", "1.2G".
static void compactBytes(char* out, std::size_t size, double bytes) {
  static const char units[] = {'K', 'M', 'G', 'T', 'P'};
  if (bytes < 1000.0) {
    formatText(out, size, "%.0fB", bytes);
    return;
  }
  int unit = -1;
  while (bytes >= 1000.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  formatText(out, size, "%.1f%c", bytes, units[unit]);
}

// Seconds as "m:ss" up to an hour, then "12h05"; "--:--" when unknown.
static void compactTime(char* out, std::size_t size, double seconds) {
  if (!(seconds >= 0.0) || seconds > 359999.0) {
    copyText(out, size, "--:--");
    return;
  }
  auto whole = static_cast<unsigned>(seconds + 0.5);
  if (whole < 3600) {
    formatText(out, size, "%u:%02u", whole / 60, whole % 60);
  } else {
    formatText(out, size, "%uh%02u", whole / 3600, whole / 60 % 60);
  }
}

// The figures of the line as they stand: each a text, the percent and the
// time left empty without a known total.
struct ProgressFigures {
  char percent[8];
  char bytes[16];
  char rate[24];
  char left[16];
  bool known;
};

static void readFigures(ProgressFigures* figures) {
  std::uint64_t soFar = progressSoFar.load(std::memory_order_relaxed);
  std::uint64_t total = progressTotal.load(std::memory_order_relaxed);
  double elapsed = static_cast<double>(monotonicMillisecondsNow() - progressStartMs.load(std::memory_order_relaxed)) / 1000.0;
  figures->known = total != PROGRESS_NO_TOTAL;
  compactBytes(figures->bytes, sizeof figures->bytes, static_cast<double>(soFar));
  double rate = elapsed >= 0.05 ? static_cast<double>(soFar) / elapsed : -1.0;
  if (rate >= 0.0) {
    char amount[16];
    compactBytes(amount, sizeof amount, rate);
    formatText(figures->rate, sizeof figures->rate, "%s/s", amount);
  } else {
    copyText(figures->rate, sizeof figures->rate, "--/s");
  }
  if (figures->known) {
    std::uint64_t done = total == 0 || soFar >= total ? 100 : soFar * 100 / total;
    formatText(figures->percent, sizeof figures->percent, "%u%%", static_cast<unsigned>(done));
    double left = soFar >= total ? 0.0 : rate > 0.0 ? static_cast<double>(total - soFar) / rate : -1.0;
    compactTime(figures->left, sizeof figures->left, left);
  } else {
    figures->percent[0] = '\0';
    figures->left[0] = '\0';
  }
}

// The fields beside the marks, in the form numbered form (0 the fullest;
// each later one shorter); false past the last form.
static bool formatFields(char* out, std::size_t size, const ProgressFigures& f, int form) {
  if (f.known) {
    switch (form) {
      case 0: formatText(out, size, "%4s %6s %8s %5s left", f.percent, f.bytes, f.rate, f.left); return true;
      case 1: formatText(out, size, "%4s %6s %8s %5s", f.percent, f.bytes, f.rate, f.left); return true;
      case 2: formatText(out, size, "%4s %6s", f.percent, f.bytes); return true;
      case 3: formatText(out, size, "%4s", f.percent); return true;
      case 4: out[0] = '\0'; return true;
      default: return false;
    }
  }
  switch (form) {
    case 0: formatText(out, size, "%6s %8s", f.bytes, f.rate); return true;
    case 1: formatText(out, size, "%6s", f.bytes); return true;
    case 2: out[0] = '\0'; return true;
    default: return false;
  }
}

// The bar needs this many cells before the fields are shown beside it.
static constexpr int PROGRESS_BAR_MIN = 4;
static constexpr int PROGRESS_BAR_MAX = 400;

static std::size_t drawProgress(char* out, std::size_t size, int width) {
  std::size_t count = 0;
  auto put = [&](const char* text, std::size_t length) {
    if (length > size - count) length = size - count;
    std::memcpy(out + count, text, length);
    count += length;
  };
  // The line never reaches the last column (the cursor would wait there to
  // wrap); a line that starts far to the right starts on a line of its own.
  int room = width - 1 - progressColumn;
  if (progressColumn > 0 && room < PROGRESS_BAR_MIN + 8) {
    put("\r\n", 2);
    progressColumn = 0;
    progressDrawn = 0;
    room = width - 1;
  }
  if (room < 1) return count;
  if (progressColumn == 0) {
    put("\r", 1);
  } else {
    for (int k = 0; k < progressDrawn; ++k) put("\b", 1);
  }

  ProgressFigures figures;
  readFigures(&figures);
  char fields[96];
  int cells = room;
  for (int form = 0; formatFields(fields, sizeof fields, figures, form); ++form) {
    int length = static_cast<int>(std::strlen(fields));
    cells = length == 0 ? room : room - 1 - length;
    if (cells >= PROGRESS_BAR_MIN || length == 0) break;
  }
  if (cells > PROGRESS_BAR_MAX) cells = PROGRESS_BAR_MAX;
  if (cells < 1) {
    cells = 0;
    fields[0] = '\0';
  }

  std::uint64_t full = progressCells.load(std::memory_order_relaxed);
  int head = progressHead.load(std::memory_order_relaxed);
  int at = cells > 0 ? static_cast<int>(full % static_cast<std::uint64_t>(cells)) : 0;
  bool lapped = cells > 0 && full >= static_cast<std::uint64_t>(cells);
  char fullMark[PROGRESS_MARK_MAX];
  std::size_t fullLength = progressMarkText(9, fullMark);
  put(COLOUR_GREEN, sizeof COLOUR_GREEN - 1);
  for (int cell = 0; cell < cells; ++cell) {
    if (cell < at || (cell > at && lapped)) {
      put(fullMark, fullLength);
    } else if (cell == at && head >= 0) {
      char mark[PROGRESS_MARK_MAX];
      put(mark, progressMarkText(head, mark));
    } else {
      put(" ", 1);
    }
  }
  put(COLOUR_WORKING, sizeof COLOUR_WORKING - 1);
  std::size_t fieldsLength = std::strlen(fields);
  if (fieldsLength > 0) {
    put(" ", 1);
    put(fields, fieldsLength);
  }
  progressDrawn = cells + (fieldsLength > 0 ? 1 + static_cast<int>(fieldsLength) : 0);
  return count;
}

// The line of a plain console: "N bytes received (RATE)", or with a known
// total "N of M bytes received (PERCENT, RATE, LEFT left)".
static std::size_t plainProgressLine(char* out, std::size_t size) {
  ProgressFigures figures;
  readFigures(&figures);
  std::uint64_t soFar = progressSoFar.load(std::memory_order_relaxed);
  std::uint64_t total = progressTotal.load(std::memory_order_relaxed);
  if (total == PROGRESS_NO_TOTAL) {
    formatText(out, size, "%" PRIu64 " bytes received (%s)", soFar, figures.rate);
  } else {
    formatText(out, size, "%" PRIu64 " of %" PRIu64 " bytes received (%s, %s, %s left)", soFar, total, figures.percent,
               figures.rate, figures.left);
  }
  return std::strlen(out);
}

void progressFirst() {
  if (quietMode) return;
  progressCells = 0;
  progressHead = 0;
  progressSoFar = 0;
  progressTotal = PROGRESS_NO_TOTAL;
  progressStartMs = monotonicMillisecondsNow();
  progressColumn = consoleColumn();
  progressDrawn = 0;
  consoleFrameStart(drawProgress, plainProgressLine);
}

void progressStep(int* markIndex) {
  bool shown = !quietMode && consoleIsTerminal();
  if (shown) progressHead.store(*markIndex % 10, std::memory_order_relaxed);
  *markIndex += 1;
  if (*markIndex >= 10) {
    *markIndex = 0;
    if (shown) {
      progressCells.fetch_add(1, std::memory_order_relaxed);
      progressHead.store(-1, std::memory_order_relaxed);
    }
  }
  if (shown) consoleFrameChanged();
}

void progressBytes(std::uint64_t soFar, std::uint64_t total) {
  if (quietMode) return;
  progressSoFar.store(soFar, std::memory_order_relaxed);
  progressTotal.store(total, std::memory_order_relaxed);
  consoleFrameChanged();
}
