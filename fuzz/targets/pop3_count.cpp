// Texts of the small clients: the message count of a POP3 "stat" reply (it
// must agree with the decimal number behind "+OK " and never wrap past 32
// bits), the line-break test of the login texts, and the gopher request built
// from a URL path (one line, never cut, never more than its buffer).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "clients/clients.h"
#include "fuzzcheck.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

bool expectedCount(const std::string& reply, std::uint64_t* count) {
  if (reply.size() < 5) return false;
  std::size_t at = 4;
  while (at < reply.size() && reply[at] == ' ') ++at;
  if (at == reply.size() || reply[at] < '0' || reply[at] > '9') return false;
  std::uint64_t value = 0;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
    value = value * 10 + static_cast<std::uint64_t>(reply[at] - '0');
    if (value > UINT32_MAX) return false;
  }
  *count = value;
  return true;
}

void checkGopherRequest(const std::string& path, std::size_t size) {
  fuzz::HeapText text(path);
  std::string request(size + 1, '\x7f');
  bool built = buildGopherRequest(text.text, request.data(), size);
  FUZZ_CHECK(request[size] == '\x7f');
  if (size == 0) {
    FUZZ_CHECK(!built);
    return;
  }
  FUZZ_CHECK(fuzz::terminatedWithin(request.data(), size));
  std::string sent(request.c_str());
  if (!built) {
    FUZZ_CHECK(sent.empty());
    return;
  }
  // One line: LF CR for the empty selector, else the selector and CR LF,
  // with no other line break and no NUL inside.
  if (sent == "\n\r") return;
  FUZZ_CHECK(sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(sent.substr(0, sent.size() - 2).find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(sent.size() <= path.size() + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t requestSize = input.ConsumeIntegralInRange<std::size_t>(0, 600);
  std::string reply = asText(input.ConsumeRemainingBytesAsString());
  fuzz::HeapText text(reply);

  std::uint32_t count = 0xdeadbeef;
  bool parsed = parseMessageCount(text.text, &count);
  std::uint64_t expected = 0;
  FUZZ_CHECK(parsed == expectedCount(reply, &expected));
  if (parsed) {
    FUZZ_CHECK(count == expected);
  } else {
    FUZZ_CHECK(count == 0xdeadbeef);
  }

  FUZZ_CHECK(holdsLineBreak(text.text) == (reply.find_first_of("\r\n") != std::string::npos));
  FUZZ_CHECK(isGopherEndMarker(text.text) == (!reply.empty() && reply[0] == '.' && reply.size() < 4));
  checkGopherRequest(reply, requestSize);
  return 0;
}
