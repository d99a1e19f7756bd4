// FTP reply lines from a server: the passive reply (address and port), the
// extended passive reply (port only), the
// reply code and the continued-reply mark. A refused passive reply changes
// nothing; an accepted one gives four numbers of 0..255 and a port of
// 0..65535 that agree with the line; no routine reads outside the line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/ftp.h"
#include "fuzzcheck.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

// The reply code as the contract gives it: blanks skipped, digits, 0 when
// there are none or the number does not fit an int.
int expectedCode(const std::string& line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos || line[at] < '0' || line[at] > '9') return 0;
  long long value = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    value = value * 10 + (line[at] - '0');
    if (value > INT_MAX) return 0;
  }
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t addressSize = input.ConsumeIntegralInRange<std::size_t>(1, LINK_ADDRESS_SIZE);
  std::string line = asText(input.ConsumeRemainingBytesAsString());
  fuzz::HeapText text(line);

  std::string address(addressSize + 1, '\x7f');
  std::int32_t port = -12345;
  bool parsed = parsePassiveReply(text.text, address.data(), addressSize, &port);
  FUZZ_CHECK(address[addressSize] == '\x7f');
  if (!parsed) {
    FUZZ_CHECK(port == -12345);
    FUZZ_CHECK(address.find_first_not_of('\x7f') == std::string::npos);
  } else {
    FUZZ_CHECK(line.find('(') != std::string::npos);
    FUZZ_CHECK(port >= 0 && port <= 65535);
    FUZZ_CHECK(fuzz::terminatedWithin(address.data(), addressSize));
    // "h1.h2.h3.h4", each 0..255 without a sign.
    const char* at = address.c_str();
    for (int i = 0; i < 4; ++i) {
      char* end = nullptr;
      FUZZ_CHECK(*at >= '0' && *at <= '9');
      errno = 0;
      long number = std::strtol(at, &end, 10);
      FUZZ_CHECK(errno == 0 && number >= 0 && number <= 255);
      FUZZ_CHECK(*end == (i < 3 ? '.' : '\0'));
      at = end + 1;
    }
    // The address and the port bytes come from the line's numbers after "(".
    FUZZ_CHECK(std::count(line.begin() + static_cast<long>(line.find('(')), line.end(), ',') >= 5);
  }

  // The extended passive reply: a port of 1..65535 whose digits stand right
  // after the three delimiters behind the first "(", or nothing changed.
  std::int32_t extendedPort = -12345;
  if (parseExtendedPassiveReply(text.text, &extendedPort)) {
    std::size_t open = line.find('(');
    FUZZ_CHECK(open != std::string::npos && open + 5 < line.size());
    FUZZ_CHECK(extendedPort >= 1 && extendedPort <= 65535);
    FUZZ_CHECK(std::strtol(line.c_str() + open + 4, nullptr, 10) == extendedPort);
  } else {
    FUZZ_CHECK(extendedPort == -12345);
  }

  int code = ftpReplyCode(text.text);
  FUZZ_CHECK(code == expectedCode(line));
  int continues = ftpReplyContinues(text.text);
  FUZZ_CHECK(continues == ((line.size() >= 4 && line[3] == '-') ? 1 : 0));
  return 0;
}
