// The fixed console texts of corvane that many end-to-end tests expect
// around what they check: the cursor sequences, the colours, the banner, the
// usage text, a fatal message and the final reset of every run.
//
// Example (a run that ends with a fatal error after the options):
//   EXPECT_TRUE(consoleTexts::cursorHiddenThenShown(result.console));
//   EXPECT_EQ(consoleTexts::withoutCursor(result.console),
//             consoleTexts::banner() + "Looking at URL\r\n" + consoleTexts::fatal("Error parsing URL") +
//                 consoleTexts::ending());
#pragma once

#include <string>
#include <vector>

namespace consoleTexts {

inline const std::string HIDE_CURSOR = "\x1b[?25l";
inline const std::string SHOW_CURSOR = "\x1b[?25h";
inline const std::string WORKING = "\x1b[1;37;40m";
inline const std::string PLAIN = "\x1b[0;37;40m";
inline const std::string YELLOW = "\x1b[1;33;40m";
inline const std::string RED = "\x1b[1;31;40m";
inline const std::string GREEN = "\x1b[1;32;40m";
inline const std::string RESET = "\x1b[0m";

inline std::string banner() { return "\r\n" + YELLOW + "CORVANE " + PLAIN + " v0.98b\r\n" + PLAIN + "\r\n\r\n"; }

// The 30 texts of the usage screen, in order.
inline std::string usage() {
  return YELLOW + "WEB:\r\n" + WORKING +
         "corvane -options http://<site>[:port]/<pathname>/<filename> [localfile]\r\n" +
         YELLOW + "NEWS:\r\n" + WORKING +
         "corvane -options nntp://<site>[:port]/<group>/[1st][:last],\r\n"
         "        [-don't get],[[+]do get] [localfile]\r\n"
         "corvane nntp://site[:port] [localfile] Gets a list of available newsgroups.\r\n" +
         YELLOW + "FTP:\r\n" + WORKING +
         "corvane -options ftp://[user][:pass@]<site>[:port]/[remotefile] [localfile]\r\n" +
         YELLOW + "POPMAIL:\r\n" + WORKING +
         "corvane -options popmail://<user><:pass>@<site>[:port]/[1st][:last][localfile]\r\n" +
         YELLOW + "TIME:\r\n" + WORKING +
         "corvane -options time://<site>[:port] [localfile]\r\n" +
         YELLOW + "FINGER:\r\n" + WORKING +
         "corvane -options finger://[user@]<site>[:port] [localfile]\r\n" +
         YELLOW + "Options:" + WORKING +
         "  -a   - append to localfile instead of overwriting\r\n"
         "          -A   - FTP in ASCII mode instead of binary\r\n"
         "          -b   - Beep when finished\r\n"
         "          -c   - continue a partial localfile where it ends\r\n"
         "          -d   - Delete mail after receiving\r\n"
         "          -g   - get all files from html page\r\n"
         "          -h   - just get news subjects - no articles or headers\r\n"
         "          -l   - save session to log file (corvane.log is default)\r\n"
         "          -n   - don't get news headers\r\n"
         "          -o   - skip file if file of that name exists already\r\n"
         "          -q   - quiet mode - does not print anything\r\n"
         "          -s   - strips all html codes\r\n"
         "          -tX  - times out after X seconds.  Default = 120\r\n"
         "          -uX  - change user-agent name sent 'X'.  Default = OS/2 Corvane\r\n"
         "          -w   - Watch all messages from server.\r\n";
}

// A fatal message as the console shows it (without -q).
inline std::string fatal(const std::string& message) { return "\r\n" + WORKING + message + PLAIN + "\r\n"; }

// The final reset of every run through the normal end or a fatal error; it
// appears even with -q.
inline std::string ending() { return WORKING + "\r\n"; }

// What a -q run that showed nothing leaves on the console, whichever way
// it ends: not one byte (no reset, no cursor sequences).
inline std::string quietEnding() { return ""; }

// The console bytes without the cursor sequences, which a run writes at its
// start (hide) and its ends (show), possibly more than once, and without the
// terminal's own attributes (ESC [0m) that every end writes just before the
// show.
inline std::string withoutCursor(std::string console) {
  const std::string endOfRun = RESET + SHOW_CURSOR;
  if (console.size() >= endOfRun.size() && console.compare(console.size() - endOfRun.size(), endOfRun.size(), endOfRun) == 0) {
    console.erase(console.size() - endOfRun.size(), RESET.size());
  }
  for (const std::string* sequence : {&HIDE_CURSOR, &SHOW_CURSOR}) {
    for (std::size_t at = console.find(*sequence); at != std::string::npos; at = console.find(*sequence, at)) {
      console.erase(at, sequence->size());
    }
  }
  return console;
}

// True when the console starts by hiding the cursor and ends showing it.
inline bool cursorHiddenThenShown(const std::string& console) {
  return console.compare(0, HIDE_CURSOR.size(), HIDE_CURSOR) == 0 && console.size() >= SHOW_CURSOR.size() &&
         console.compare(console.size() - SHOW_CURSOR.size(), SHOW_CURSOR.size(), SHOW_CURSOR) == 0;
}

// The connect messages for host.
inline std::string attempting(const std::string& host) {
  return "\r" + WORKING + "Attempting to connect to " + host + PLAIN + "\r";
}
inline std::string connected(const std::string& host) {
  return WORKING + "Connected to " + host + "            " + PLAIN + "\r\n\r\n";
}

// One drawing of the progress line: the bar (the marks between the green
// and the working colour, its trailing blanks left off) and the fields after
// it (percent, bytes, rate, time left; leading blanks left off). A frame
// starts with a return (or backspaces) and the green.
struct ProgressFrame {
  std::string bar;
  std::string fields;
  std::size_t end = 0;  // the offset after the frame
};

inline std::vector<ProgressFrame> progressFrames(const std::string& console) {
  std::vector<ProgressFrame> frames;
  for (std::size_t at = console.find(GREEN); at != std::string::npos; at = console.find(GREEN, at + 1)) {
    if (at == 0 || (console[at - 1] != '\r' && console[at - 1] != '\b')) continue;
    std::size_t barEnd = console.find(WORKING, at);
    if (barEnd == std::string::npos) break;
    ProgressFrame frame;
    frame.bar = console.substr(at + GREEN.size(), barEnd - at - GREEN.size());
    frame.bar.erase(frame.bar.find_last_not_of(' ') + 1);
    std::size_t fieldsStart = barEnd + WORKING.size();
    std::size_t fieldsEnd = console.find_first_of("\r\n\b\x1b", fieldsStart);
    if (fieldsEnd == std::string::npos) fieldsEnd = console.size();
    frame.fields = console.substr(fieldsStart, fieldsEnd - fieldsStart);
    frame.fields.erase(0, frame.fields.find_first_not_of(' '));
    frame.end = fieldsEnd;
    frames.push_back(frame);
  }
  return frames;
}

// The bars of the frames, each change once (frames that only moved the
// figures on are left out).
inline std::vector<std::string> progressBars(const std::string& console) {
  std::vector<std::string> bars;
  for (const ProgressFrame& frame : progressFrames(console)) {
    if (bars.empty() || bars.back() != frame.bar) bars.push_back(frame.bar);
  }
  return bars;
}

}  // namespace consoleTexts
