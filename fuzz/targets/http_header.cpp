// The split of an HTTP reply's first block into header and body, and the
// announced length. The header end lies inside the block's text, at a LF
// that the separator follows, with no earlier separator of either kind; the
// length comes from a Content-Length line and is never negative.
#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "web/web.h"

namespace {

// The first position of separator in text; npos when none, and also when
// the first one stands at the very start (such a reply has no header).
std::size_t firstSeparator(const std::string& text, const std::string& separator) {
  std::size_t at = text.find(separator);
  return at == 0 ? std::string::npos : at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The block as received: bytes, NULs included, in a buffer of exactly its
  // size plus the terminator the receive routine adds.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::HeapText block(bytes);
  int separator = -1;
  long end = findHeaderEnd(block.text, size, &separator);

  // Only the text up to the first NUL is searched.
  std::string text = bytes.substr(0, std::strlen(block.text));
  std::size_t doubleLf = firstSeparator(text, "\n\n");
  std::size_t lfCrLf = firstSeparator(text, "\n\r\n");
  if (doubleLf == std::string::npos && lfCrLf == std::string::npos) {
    FUZZ_CHECK(end == -1);
  } else {
    FUZZ_CHECK(end > 0 && static_cast<std::size_t>(end) < text.size());
    FUZZ_CHECK(separator == 2 || separator == 3);
    FUZZ_CHECK(static_cast<std::size_t>(end) + static_cast<std::size_t>(separator) <= text.size());
    std::size_t expected = doubleLf < lfCrLf ? doubleLf : lfCrLf;
    FUZZ_CHECK(static_cast<std::size_t>(end) == expected);
    FUZZ_CHECK(separator == (expected == lfCrLf && lfCrLf < doubleLf ? 3 : 2));
  }

  // The announced length of the header text (the whole text when there is
  // no header end).
  std::string header = end > 0 ? text.substr(0, static_cast<std::size_t>(end)) : text;
  fuzz::HeapText headerText(header);
  // The length is that of a line named Content-Length in any case, and
  // never negative.
  std::int64_t length = announcedLength(headerText.text);
  if (length != LENGTH_NONE) {
    FUZZ_CHECK(length >= 0);
    std::string lower;
    for (char c : header) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    FUZZ_CHECK(lower.find("\ncontent-length:") != std::string::npos);
  }
  int code = replyStatusCode(headerText.text);
  FUZZ_CHECK(code == -1 || (code >= 0 && code <= 999));
  FUZZ_CHECK(statusLineLength(headerText.text) <= header.size());
  return 0;
}
