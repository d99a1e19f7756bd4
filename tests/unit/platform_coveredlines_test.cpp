// The dropping of covered CR lines: a table of held
// byte runs with what is delivered, each replayed through a terminal model
// (pyte) to show that the screen after the delivered bytes is the one that
// every byte written would leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "platform/platform.h"

namespace {

const std::string YELLOW = "\x1b[1;33;40m";
const std::string WORKING = "\x1b[1;37;40m";

std::string counted(const std::string& label, int from, int to, const std::string& colour = "") {
  std::string text;
  for (int i = from; i <= to; ++i) text += colour + label + std::to_string(i) + (colour.empty() ? "" : WORKING) + "\r";
  return text;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct DropCase {
  const char* name;
  std::string held;       // what the writer holds (after "Before\r\n" on the screen)
  std::string delivered;  // what reaches the terminal
};

std::string dropped(std::string bytes, int width) {
  bytes.resize(dropOverwrittenLines(bytes.data(), bytes.size(), width));
  return bytes;
}

// The screen (text and colours) after bytes on an 80 x 25 terminal, or
// empty when the model is not there.
std::string screenAfter(const std::string& bytes) {
  if (access("/usr/bin/python3", X_OK) != 0) return "";
  char dir[] = "/tmp/console-model-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  writeFile(std::string(dir) + "/bytes", bytes);
  writeFile(std::string(dir) + "/show.py",
            "import sys, pyte\n"
            "s = pyte.Screen(80, 25)\n"
            "pyte.ByteStream(s).feed(open(sys.argv[1], 'rb').read())\n"
            "print(s.cursor.x, s.cursor.y, s.cursor.attrs.fg, s.cursor.attrs.bold)\n"
            "for y in range(s.lines):\n"
            "    print(''.join(s.buffer[y][x].data + s.buffer[y][x].fg[0] + str(int(s.buffer[y][x].bold))\n"
            "                  for x in range(s.columns)))\n");
  RunOptions options;
  options.dir = dir;
  options.args = {std::string(dir) + "/show.py", std::string(dir) + "/bytes"};
  RunResult model = runProgram("/usr/bin/python3", options);
  unlink((std::string(dir) + "/bytes").c_str());
  unlink((std::string(dir) + "/show.py").c_str());
  rmdir(dir);
  return model.status == 0 ? model.out : "";
}

TEST(ConsoleDrop, OnlyLinesThatALaterLineCoversAreDropped) {
  const std::string wide(79, 'w');
  const std::vector<DropCase> cases = {
      {"counter", "Group: 1\r" + counted("Group: ", 2, 200), "Group: 1\rGroup: 200\r"},
      // The colours of the dropped lines stay, in their order.
      {"coloured counter", counted("Remain: ", 10, 19, YELLOW),
       YELLOW + "Remain: 10" + WORKING + repeated(YELLOW + WORKING, 8) + "\r" + YELLOW + "Remain: 19" + WORKING + "\r"},
      {"a lone first line stays", "\rAttempting to connect\rConnected to host    \r\n",
       "\rAttempting to connect\rConnected to host    \r\n"},
      {"shorter line keeps the longer one", "p\rRemain: 10\rRemain: 9\r", "p\rRemain: 10\rRemain: 9\r"},
      {"line ends are kept", "p\rone\r\ntwo\r\n", "p\rone\r\ntwo\r\n"},
      {"empty line is kept", "p\r\r\n", "p\r\r\n"},
      {"marks are kept", "p\r.\b:\b=\r", "p\r.\b:\b=\r"},
      {"line at the width is kept", "p\r" + wide + "x\r" + wide + "y\r", "p\r" + wide + "x\r" + wide + "y\r"},
      {"longest line below the width goes", "p\r" + wide + "\r" + wide + "y", "p\r" + wide + "y"},
      {"cut-off next line counts what came", "p\rabcdef\rabc", "p\rabcdef\rabc"},
      {"other sequences are kept", "p\rab\x1b[Kc\rxyzw\r", "p\rab\x1b[Kc\rxyzw\r"},
      {"non-ASCII is kept", "p\r\xc2\xb7\rab\r", "p\r\xc2\xb7\rab\r"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string delivered = dropped(c.held, 80);
    EXPECT_EQ(visible(delivered), visible(c.delivered));
    std::string before = "Before\r\n";
    std::string whole = screenAfter(before + c.held);
    if (whole.empty()) continue;  // no terminal model: the bytes alone are checked
    EXPECT_EQ(screenAfter(before + delivered), whole);
  }
}

}  // namespace
