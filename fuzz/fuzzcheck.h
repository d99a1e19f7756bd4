// Shared pieces of the fuzz targets: a check that stops the run with the
// broken rule (libFuzzer keeps the input that broke it), and small helpers
// for texts kept in fixed fields.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Stops the fuzzer with the rule that failed; abort() makes libFuzzer save
// the input as a crash.
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// True when the field of size bytes holds its terminator.
inline bool terminatedWithin(const char* field, std::size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

// A heap copy of the bytes with a terminator right behind them, so the
// address sanitizer sees any read past the text's end.
struct HeapText {
  char* text;
  std::size_t length;
  explicit HeapText(const std::string& bytes) : text(static_cast<char*>(std::malloc(bytes.size() + 1))), length(bytes.size()) {
    std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
  }
  ~HeapText() { std::free(text); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
};

// True when every byte of small occurs in big, in order (not necessarily
// side by side).
inline bool isSubsequence(const char* small, std::size_t smallLength, const char* big, std::size_t bigLength) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < smallLength; ++i) {
    while (at < bigLength && big[at] != small[i]) ++at;
    if (at == bigLength) return false;
    ++at;
  }
  return true;
}

}  // namespace fuzz
