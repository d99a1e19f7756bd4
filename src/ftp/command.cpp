// FTP command lines: formatting one with its line end, the refusal of a line
// break inside it, and what each verb's dialogue step does around it.
#include "ftp/ftp.h"

#include <cstdio>
#include <cstring>

namespace {

struct VerbRule {
  const char* verb;
  CommandRule rule;
};

// The login and the passive requests are not echoed, so the password never
// is; a CWD reply may be continued ("250-", then "250 "), the others are
// read as one line. A login's continued 230 is read to its end by the
// dialogue itself.
constexpr VerbRule VERB_RULES[] = {
    {"user", {false, false, Outcome::Cut, "Error: Problem retrieving header from server"}},
    {"pass", {false, false, Outcome::Cut, "Error: no response from server"}},
    {"mode", {false, false, Outcome::Cut, "Error: no response from server"}},
    {"pasv", {false, false, Outcome::Cut, "Error: no response from server"}},
    {"epsv", {false, false, Outcome::Cut, "Error: no response from server"}},
    {"CWD", {true, true, Outcome::Cut, "Error: no response from server on CWD"}},
    {"LIST", {true, false, Outcome::Cut, "Error: no response from server on list"}},
    {"TYPE", {true, false, Outcome::Cut, "Error: no response from server on tupe"}},
    {"REST", {true, false, Outcome::Cut, "Error: no response from server on REST"}},
    {"RETR", {true, false, Outcome::Cut, "Error: no response from server on send"}},
    {"QUIT", {true, false, Outcome::Cut, nullptr}},
};

constexpr CommandRule UNKNOWN_VERB_RULE = {true, false, Outcome::Cut, "Error: no response from server"};

}  // namespace

CommandRule commandRule(const char* command) {
  std::size_t length = std::strcspn(command, " \r\n");
  for (const VerbRule& entry : VERB_RULES) {
    if (std::strlen(entry.verb) == length && std::strncmp(entry.verb, command, length) == 0) return entry.rule;
  }
  return UNKNOWN_VERB_RULE;
}

CommandLine formatCommandLine(char* out, std::size_t size, const char* format, std::va_list values) {
  if (size < 3) return COMMAND_TOO_LONG;
  int written = std::vsnprintf(out, size - 2, format, values);
  if (written < 0 || static_cast<std::size_t>(written) >= size - 2) {
    out[0] = '\0';
    return COMMAND_TOO_LONG;
  }
  // A CR or LF would end the command early and send the rest as one of
  // its own.
  if (std::strpbrk(out, "\r\n") != nullptr) {
    out[0] = '\0';
    return COMMAND_LINE_BREAK;
  }
  std::size_t length = static_cast<std::size_t>(written);
  out[length] = '\r';
  out[length + 1] = '\n';
  out[length + 2] = '\0';
  return COMMAND_READY;
}
