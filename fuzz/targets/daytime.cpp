// The daytime reply reader: the reply arrives in random pieces and is read as
// the time client reads it (one line into its 4096-byte buffer, a second one
// when the first is short), then put through the character test and read as
// a time. The line ends inside its buffer, the character test agrees with its
// rule, and a reply read as a time gives a moment of the years 1970 to 9999.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "fuzzcheck.h"
#include "net/net.h"
#include "packetfeed.h"

namespace {

constexpr std::size_t REPLY_SIZE = 4096;
constexpr std::size_t SHORTEST_REPLY = 10;
// 1970-01-01 less a day, and 9999-12-31 23:59:59 with a day more: the zones
// move a moment by less than a day.
constexpr double EARLIEST = -86400.0;
constexpr double LATEST = 253402300799.0 + 86400.0;

bool isText(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c > ' ' && c < 127); }

bool expectedText(const std::string& reply) {
  for (std::size_t i = 0; i + 2 < reply.size(); ++i) {
    if (!isText(static_cast<unsigned char>(reply[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Forms without a zone are local time: make that the same on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> pieces;
  while (input.remaining_bytes() > 0 && pieces.size() < 32) pieces.push_back(input.ConsumeRandomLengthString(REPLY_SIZE + 64));
  fuzz::PacketFeed feed;
  if (!feed.open(pieces)) return 0;

  std::string buffer(REPLY_SIZE + 1, '\x7f');
  char* reply = buffer.data();
  receiveLine(feed.near, reply, REPLY_SIZE);
  if (std::strlen(reply) < SHORTEST_REPLY) receiveLine(feed.near, reply, REPLY_SIZE);
  FUZZ_CHECK(buffer[REPLY_SIZE] == '\x7f');
  FUZZ_CHECK(fuzz::terminatedWithin(reply, REPLY_SIZE));
  closeSocket(feed.near);

  std::string text(reply);
  FUZZ_CHECK(replyLooksLikeText(reply) == expectedText(text));

  double moment = -1e300;
  bool read = readDaytimeText(reply, &moment);
  FUZZ_CHECK(text == reply);  // the reader leaves the reply as it was
  if (read) {
    FUZZ_CHECK(std::isfinite(moment));
    FUZZ_CHECK(moment >= EARLIEST && moment <= LATEST);
    double again = 0;
    FUZZ_CHECK(readDaytimeText(reply, &again) && again == moment);
  }
  return 0;
}
