// The abrupt ends of a download (the watchdog, a break, a terminate signal)
// played the same way over any transport: the server sends a part of a
// 900000-byte body and stalls, the run is ended, and every byte that arrived
// must be in the file, with the console restored.
//
// Example:
//   RunOptions options = abruptEndOptions(end, url + "/part.bin");
//   RunResult result = runCorvane(options);
//   expectEndKeptBytes(result, end, "part.bin", first + second);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"

struct AbruptEnd {
  const char* name;
  std::vector<std::string> options;
  int signalNumber;  // 0: the watchdog of the options ends the run
  int status;
};

// The run of url with the end's options; a signal is sent once the console
// announces the 900000-byte length of part.bin, long enough after it for
// the server's 100 ms pause and the rest of its part. The watchdog's second
// is that of a stalled peer (STALL_SECOND_MS).
inline RunOptions abruptEndOptions(const AbruptEnd& end, const std::string& url) {
  RunOptions options;
  options.args = end.options;
  options.args.push_back(url);
  options.env = {watchdogSecond(STALL_SECOND_MS)};
  options.timeLimitSeconds = 25;
  if (end.signalNumber != 0) {
    options.signalWhenConsole = "part.bin is 900000 bytes long";
    options.signalAfterMs = 500;
    options.signalNumber = end.signalNumber;
  }
  return options;
}

// The run ended as the end says, the file holds every byte that arrived, and
// the console's last bytes, the colour reset and the cursor, came out too.
inline void expectEndKeptBytes(const RunResult& result, const AbruptEnd& end, const std::string& file,
                               const std::string& arrived) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, end.status) << visible(result.console);
  std::string saved = readFile(result.dir + "/" + file);
  EXPECT_TRUE(saved == arrived) << "saved " << saved.size() << " bytes of " << arrived.size();
  ASSERT_GE(result.console.size(), 6u) << visible(result.console);
  EXPECT_EQ(result.console.substr(result.console.size() - 6), "\x1b[?25h") << visible(result.console);
}
