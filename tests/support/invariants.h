// What every run under the end-to-end runner is held to, whatever its test
// checks by itself:
//  - escapes: the bytes a run writes to its terminal (and to its standard
//    output and error) hold no escape sequence but the program's own colour
//    and cursor codes, and no C1 control (U+0080-U+009F, or a raw byte
//    0x80-0x9F outside a UTF-8 character); anything else fails the test
//    with its offset;
//  - secrets: a password of a corvane run's URL or credentials file, and
//    every 4-character piece of it, is in none of the console, standard
//    output, standard error, the session log, the outcome record, nor the
//    process's command line while it waits for its peers.
// runProgram calls the hooks; a test that must break a rule opts out with a
// scoped InvariantWaiver and says why.
//
// Example (a test that checks how raw bytes reach the terminal itself):
//   InvariantWaiver waiver(INVARIANT_ESCAPES, "the raw byte is what this test looks for");
//   RunResult result = runCorvane(options);
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct RunResult;

enum InvariantKind : unsigned { INVARIANT_ESCAPES = 1u, INVARIANT_SECRETS = 2u };

// The passwords a run must keep to itself, and what it was told in the open.
struct RunWatch {
  // Called once the run's files are in place, before the child starts:
  // program and argv[1..] as given, the child's whole environment, and its
  // working directory.
  RunWatch(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir);
  // Called while the child pid lives: looks at its command line whenever it
  // sleeps (then it has read its URL).
  void sample(pid_t pid);
  // Called once the child has ended: checks what the run left.
  void check(const RunResult& result);

  bool escapes = false;  // held to the escape rule
  bool utf8 = false;     // the child's locale is UTF-8
  std::vector<std::string> secrets;  // passwords of at least 4 characters
  std::string open;      // the run's arguments and environment, passwords masked
  std::string logPath;   // the session log the run would write
  std::string recordPath;  // CORVANE_RECORD, empty when unset
  std::string cmdlineSeen;  // the first command line that gave a password away
};

// While one lives, runs are not held to the given invariants (a mask of
// InvariantKind). The reason is for the reader of the test.
class InvariantWaiver {
 public:
  InvariantWaiver(unsigned kinds, const char* reason);
  ~InvariantWaiver();
  InvariantWaiver(const InvariantWaiver&) = delete;
  InvariantWaiver& operator=(const InvariantWaiver&) = delete;

 private:
  unsigned kinds_;
};

// The first place in bytes where an escape sequence other than the
// program's own, or a C1 control, stands; npos when there is none.
std::size_t foreignControlAt(const std::string& bytes, bool utf8);

// The password of a URL's user part (quotes taken off), empty when it has
// none.
std::string urlPassword(const std::string& url);
// The passwords of a credentials file's text.
std::vector<std::string> netrcPasswords(const std::string& text);
