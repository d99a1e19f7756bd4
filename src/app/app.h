// The program on top: the session driver (the order of events of one run),
// the option scanner, the watchdog and break handling.
#pragma once

#include "session/session.h"

// ---- options.cpp ---------------------------------------------------------

// 1 once -t was given: its value then holds for the connect phase and the run.
extern int timeoutOptionGiven;

// The next option character; '?' for a rejected option; -1 at the end.
// Options may stand anywhere among the operands (GNU order); "--" ends them.
// The words that are no options are collected as operands on the way.
int nextOption(int argc, char** argv, const char* optionString);

// The operands found so far (all of them once nextOption returned -1): how
// many, and the one at index (nullptr past the end).
int operandCount();
char* operandAt(int index);

// Reads every option into the settings; the messages go into messages.
void parseOptions(int argc, char** argv, char* messages, std::size_t messagesSize);

// The settings are complete: marks them so for the break watcher, which was
// started before the options were read and must not see them half-set.
void publishSettings();

// Waits until publishSettings was called (a break that comes while the
// options are read waits for them; that takes microseconds).
void awaitSettings();

// Refuses conflicting options (fatal).
void checkOptions();

void printBanner();

// The usage text (unless quiet), then the end of the run with status.
[[noreturn]] void printUsage(int status);

// What nextOption returns for "--help" and "--version" (in an option's place).
constexpr int OPTION_HELP = 0x100 + 'h';
constexpr int OPTION_VERSION = 0x100 + 'v';
// Any other word that starts with "--".
constexpr int OPTION_UNKNOWN_LONG = 0x100 + '-';

// --help: the usage text on standard output (plain unless it is a
// terminal), status 0. --version: "corvane 0.98b" on standard output, status 0.
[[noreturn]] void printHelp();
[[noreturn]] void printVersion();

// ---- watchdog.cpp --------------------------------------------------------

// The length of the watchdog's second in milliseconds, which is also its
// period: the setting CORVANE_WATCHDOG_SECOND_MS (10..1000; a value beyond
// counts as the nearer bound, anything but a whole number above 0 as the
// default), default 1000. A shorter second lets the tests see the default
// limits of 60 and 120 seconds pass in about a second.
int watchdogSecondMilliseconds();
// Ends the run once it has been idle longer than timeoutSeconds watchdog
// seconds.
void* watchdogThread(void* unused);
void breakHandler(int signalNumber);

// ---- driver.cpp ----------------------------------------------------------

// The whole run of corvane.
[[noreturn]] void runSession(int argc, char** argv);
