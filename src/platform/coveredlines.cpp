// Covered lines: of the bytes the writer is about to deliver to a terminal,
// the CR lines that a later CR line overwrites before anything else shows.
// They are dropped (their colour sequences kept), so a run of counted lines
// (linkshed's links, a news or mail count) costs the terminal a fraction of
// its bytes and leaves the same screen.
#include "platform/platform.h"

#include <cstring>

// Length of the colour sequence (ESC [ digits and semicolons m) at bytes,
// or 0 when none stands there whole.
static std::size_t colourSequenceLength(const char* bytes, std::size_t count) {
  if (count < 3 || bytes[0] != 0x1B || bytes[1] != '[') return 0;
  for (std::size_t k = 2; k < count; ++k) {
    char c = bytes[k];
    if (c == 'm') return k + 1;
    if (!((c >= '0' && c <= '9') || c == ';')) return 0;
  }
  return 0;
}

// Counts the plain ASCII characters of the line at bytes (colour sequences
// skipped) up to where it stops: a CR, any other control byte, a non-ASCII
// byte or another sequence; *end gets that offset. *whole is true only when
// a CR stopped it within count.
static std::size_t plainLineLength(const char* bytes, std::size_t count, bool* whole, std::size_t* end) {
  std::size_t printable = 0;
  std::size_t k = 0;
  *whole = false;
  while (k < count) {
    unsigned char c = static_cast<unsigned char>(bytes[k]);
    if (c == '\r') {
      *whole = true;
      break;
    }
    if (c == 0x1B) {
      std::size_t length = colourSequenceLength(bytes + k, count - k);
      if (length == 0) break;
      k += length;
      continue;
    }
    if (c < 0x20 || c >= 0x7F) break;
    ++printable;
    ++k;
  }
  *end = k;
  return printable;
}

std::size_t dropOverwrittenLines(char* bytes, std::size_t count, int width) {
  std::size_t kept = 0;
  std::size_t i = 0;
  char before = '\n';  // the byte before bytes[i] as it was held
  while (i < count) {
    if (bytes[i] == '\r' && before != '\n' && before != '\r') {
      // This CR ends a line of a run of CR lines, and the next line starts
      // in column 0. When it is plain text and colours only, shorter than
      // the width, ends in the next CR, and the line after that covers at
      // least its cells, only its colour sequences can matter to the screen.
      // (The first line of a run always shows: a lone "connecting" line
      // stays on the screen until its answer replaces it.)
      bool whole = false;
      std::size_t end = 0;
      std::size_t length = plainLineLength(bytes + i + 1, count - i - 1, &whole, &end);
      if (whole && length > 0 && length < static_cast<std::size_t>(width)) {
        std::size_t next = i + 1 + end;  // the CR that ends the line
        bool nextWhole = false;
        std::size_t nextEnd = 0;
        if (plainLineLength(bytes + next + 1, count - next - 1, &nextWhole, &nextEnd) >= length) {
          for (std::size_t k = i + 1; k < next;) {
            std::size_t sequence = bytes[k] == 0x1B ? colourSequenceLength(bytes + k, next - k) : 0;
            if (sequence == 0) {
              ++k;
              continue;
            }
            std::memmove(bytes + kept, bytes + k, sequence);
            kept += sequence;
            k += sequence;
          }
          before = bytes[next - 1];
          i = next;
          continue;
        }
      }
    }
    // Up to the next CR the bytes stay as they are, moved as one run.
    std::size_t end = count;
    if (i + 1 < count) {
      const void* cr = std::memchr(bytes + i + 1, '\r', count - i - 1);
      if (cr != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(cr) - bytes);
    }
    before = bytes[end - 1];
    if (kept != i) std::memmove(bytes + kept, bytes + i, end - i);
    kept += end - i;
    i = end;
  }
  return kept;
}
