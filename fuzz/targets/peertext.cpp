// The visible form of peer text on arbitrary bytes, both character modes and
// every output size: what comes out is terminated at the returned length,
// never passes its buffer, holds no control byte but TAB, LF and a CR that
// ends a line, no DEL, no C1 control (raw or encoded), and in UTF-8 mode is
// valid UTF-8. With room for the widest form of every byte, all of the input
// is used; with less, only whole characters are used.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "platform/platform.h"

namespace {

// Length of the valid UTF-8 character at text[at], 0 when there is none.
std::size_t validSequence(const std::string& text, std::size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                      : 0;
  if (length == 0 || at + length > text.size()) return 0;
  std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t LOWEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < LOWEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void checkShown(const std::string& shown, bool utf8) {
  for (std::size_t at = 0; at < shown.size();) {
    unsigned char c = static_cast<unsigned char>(shown[at]);
    if (c == '\r') {
      // Inside the text a CR only ends a line; the last byte may be a CR
      // whose LF did not fit or that ended the source.
      FUZZ_CHECK(at + 1 == shown.size() || shown[at + 1] == '\n');
    } else {
      FUZZ_CHECK(c >= 0x20 || c == '\t' || c == '\n');
    }
    FUZZ_CHECK(c != 0x7F);
    if (!utf8) {
      FUZZ_CHECK(c < 0x80 || c > 0x9F);
      ++at;
      continue;
    }
    std::size_t length = validSequence(shown, at);
    FUZZ_CHECK(length != 0);
    if (length == 2) FUZZ_CHECK(!(c == 0xC2 && static_cast<unsigned char>(shown[at + 1]) <= 0x9F));
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  bool utf8 = input.ConsumeBool();
  std::size_t destSize = input.ConsumeIntegralInRange<std::size_t>(0, 9000);
  std::string source = input.ConsumeRemainingBytesAsString();
  fuzz::HeapText text(source);

  std::vector<char> dest(destSize + 1, '\x55');  // the last byte guards the buffer's end
  std::size_t consumed = 12345;
  std::size_t length = visiblePeerText(dest.data(), destSize, text.text, source.size(), utf8, &consumed);
  FUZZ_CHECK(dest[destSize] == '\x55');
  FUZZ_CHECK(consumed <= source.size());
  if (destSize == 0) {
    FUZZ_CHECK(length == 0 && consumed == 0);
    return 0;
  }
  FUZZ_CHECK(length < destSize && dest[length] == '\0');
  FUZZ_CHECK(std::strlen(dest.data()) == length);
  if (destSize >= 4 * source.size() + 1) FUZZ_CHECK(consumed == source.size());
  if (destSize >= 5 && !source.empty()) FUZZ_CHECK(consumed > 0);
  std::string shown(dest.data(), length);
  checkShown(shown, utf8);
  FUZZ_CHECK(source == std::string(text.text, text.length));
  return 0;
}
