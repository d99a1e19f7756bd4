// The sorted string set on a server's group list: lines that arrive already
// in order (the worst case of a plain search tree), added one by one and
// walked in order, for growing counts, so the cost per n log n shows.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/scan/scan.h"

static double secondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Adds count group lines in ascending (or, with shuffled, scrambled) order
// and walks them; prints one RESULT line.
static bool measure(long count, bool shuffled) {
  StringTree tree = {nullptr, 0};
  char line[128];
  double start = secondsNow();
  for (long i = 0; i < count; ++i) {
    // A multiplier prime to count visits every number once, out of order.
    long number = shuffled ? (i * 7919L) % count : i;
    std::snprintf(line, sizeof line, "bench.list.group%07ld 0000000000 0000000001 y\r\n", number);
    if (!stringTreeAddTo(&tree, line)) return false;
  }
  double added = secondsNow();
  StringTreeWalk walk;
  stringTreeWalkStart(&walk, &tree);
  long walked = 0;
  const char* previous = nullptr;
  bool ordered = true;
  for (const char* text = stringTreeWalkNext(&walk); text != nullptr; text = stringTreeWalkNext(&walk)) {
    if (previous != nullptr && std::strcmp(previous, text) > 0) ordered = false;
    previous = text;
    ++walked;
  }
  double end = secondsNow();
  stringTreeClear(&tree);
  double nLogN = static_cast<double>(count) * std::log2(static_cast<double>(count));
  std::printf("RESULT order=%s lines=%ld add_seconds=%.4f walk_seconds=%.4f total_seconds=%.4f ns_per_nlogn=%.2f ok=%d\n",
              shuffled ? "scrambled" : "sorted", count, added - start, end - added, end - start,
              (end - start) * 1e9 / nLogN, ordered && walked == count ? 1 : 0);
  return ordered && walked == count;
}

int main(int argc, char** argv) {
  long largest = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 400000;
  if (largest < 1000) largest = 1000;
  bool ok = true;
  for (long count = largest / 16; count <= largest; count *= 2) ok = measure(count, false) && ok;
  ok = measure(100000 <= largest ? 100000 : largest, true) && ok;
  return ok ? 0 : 1;
}
