// The markup stripper on a text that arrives in random pieces (a tag may open
// in one piece and close in a later one). Each result ends inside the result
// buffer, is no longer than the piece (and its limit), holds no "<" or ">",
// never three line feeds in a row, is empty or longer than 3 characters, and
// its characters appear in the piece in the same order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "web/web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  resetStripState();
  while (input.remaining_bytes() > 0) {
    std::string piece = input.ConsumeRandomLengthString(STRIP_INPUT_LIMIT + 512);
    fuzz::HeapText text(piece);
    const char* result = stripMarkup(text.text);
    FUZZ_CHECK(fuzz::terminatedWithin(result, STRIP_INPUT_LIMIT + 1));
    std::size_t length = std::strlen(result);
    std::size_t considered = strnlen(text.text, STRIP_INPUT_LIMIT);
    FUZZ_CHECK(length <= considered);
    FUZZ_CHECK(length == 0 || length > 3);
    FUZZ_CHECK(std::strpbrk(result, "<>") == nullptr);
    FUZZ_CHECK(std::strstr(result, "\n\n\n") == nullptr);
    // The piece as the stripper left it ("&nbsp;" has become a blank over
    // its ";"): the result is drawn from it in order.
    FUZZ_CHECK(fuzz::isSubsequence(result, length, text.text, considered));
    // Bytes past the limit are never touched.
    if (piece.size() > STRIP_INPUT_LIMIT) {
      FUZZ_CHECK(std::memcmp(text.text + STRIP_INPUT_LIMIT, piece.data() + STRIP_INPUT_LIMIT,
                             piece.size() - STRIP_INPUT_LIMIT) == 0);
    }
  }
  return 0;
}
