// Shared pieces of the hostile-peer tests: a run inside a directory of its
// own within a guard directory (so a file written outside the working
// directory shows), the checks every hostile run must pass, and a runner
// without a terminal that measures the program's peak memory and samples its
// descriptors and threads while it runs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace hostile {

using Lines = std::vector<std::string>;

// The corvane run of a hostile case: the program's working directory is
// guard/run, and guard must hold nothing else afterwards.
struct GuardedRun {
  TempDir guard;
  RunResult result;
  std::vector<std::string> guardEntries;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

inline RunResult runGuarded(GuardedRun* run, std::vector<std::string> args, int timeLimitSeconds = 60,
                            std::vector<std::pair<std::string, std::string>> files = {}, Environment env = {}) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.dir = run->guard.path + "/run";
  options.timeLimitSeconds = timeLimitSeconds;
  options.files = std::move(files);
  mkdir(options.dir.c_str(), 0700);
  run->result = runCorvane(options);
  run->guardEntries = listFiles(run->guard.path);
  return run->result;
}

// The thread sanitizer adds threads of its own, and its shadow memory makes
// a program's memory grow with what it allocates.
#if defined(__SANITIZE_THREAD__)
constexpr int SANITIZER_THREADS = 2;
constexpr bool MEMORY_GROWTH_MEASURABLE = false;
#else
constexpr int SANITIZER_THREADS = 0;
constexpr bool MEMORY_GROWTH_MEASURABLE = true;
#endif

// For a run that the watchdog ends: the process ends from the watchdog's
// thread while the others are where they are, so a helper thread that had
// just finished (the news writer of the last article) is never joined. The
// thread sanitizer would call that a leak; the process end takes it along.
// The watchdog's second is that of a stalled peer, so -t1 ends the run
// after 0.3 s.
inline Environment endedByTheWatchdog() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string text = options != nullptr ? std::string(options) + " " : "";
  return {{"TSAN_OPTIONS", text + "report_thread_leaks=0"}, watchdogSecond(STALL_SECOND_MS)};
}

// No crash, no sanitizer report, no hang past the harness's limit, nothing
// written beside the working directory.
inline void expectContained(const GuardedRun& run) {
  EXPECT_FALSE(run.result.timedOut) << "console: " << visible(run.result.console);
  EXPECT_LT(run.result.status, 128) << "ended by a signal; console: " << visible(run.result.console);
  // Sanitizer reports go to standard error, which is the terminal.
  for (const std::string* stream : {&run.result.console, &run.result.err}) {
    EXPECT_THAT(*stream, ::testing::Not(::testing::HasSubstr("Sanitizer"))) << visible(*stream);
    EXPECT_THAT(*stream, ::testing::Not(::testing::HasSubstr("runtime error"))) << visible(*stream);
  }
  EXPECT_EQ(run.guardEntries, std::vector<std::string>{"run"});
}

// A failed run: status 2 and the message on the console.
inline void expectFailure(const GuardedRun& run, const std::string& message) {
  expectContained(run);
  EXPECT_EQ(run.result.status, 2) << "console: " << visible(run.result.console);
  EXPECT_THAT(run.result.console, ::testing::HasSubstr(message)) << visible(run.result.console);
}

inline std::string fileOf(const GuardedRun& run, const std::string& name) {
  return readFile(run.result.dir + "/" + name);
}

inline std::string portText(const ScriptedPeer& peer) { return std::to_string(peer.port()); }

inline std::string hostPort(const ScriptedPeer& peer) { return "127.0.0.1:" + portText(peer); }

// Starts the peer, runs corvane against it and expects the peer's script to
// have been played to its end.
inline void runAgainst(GuardedRun* run, ScriptedPeer& peer, std::vector<std::string> args) {
  peer.start();
  runGuarded(run, std::move(args));
  EXPECT_TRUE(peer.finish()) << peer.failure();
}

// Starts a peer whose script ends in a stall, runs corvane against it with a
// watchdog of one (short) second, and stops the peer.
inline void runStalled(GuardedRun* run, ScriptedPeer& peer, std::vector<std::string> args) {
  args.insert(args.begin(), {"-t", "1"});
  peer.start();
  runGuarded(run, std::move(args), 60, {}, endedByTheWatchdog());
  peer.stop();
}

// A run that the watchdog ended: status 1 and its message.
inline void expectEndedByTheWatchdog(const GuardedRun& run) {
  expectContained(run);
  EXPECT_EQ(run.result.status, 1) << visible(run.result.console);
  EXPECT_THAT(run.result.console, ::testing::HasSubstr("Error: Connection timed out"));
}

// ---- scripted dialogues -----------------------------------------------------

// One step of a dialogue: the command the client sends (none for the
// greeting), the server's answer, and the message of a client whose server
// closes instead of answering.
struct DialogueStep {
  std::string command;
  std::string answer;
  std::string missing;
};

// Scripts steps [from, to) of the dialogue: each command is awaited, then its
// answer sent. Returns the commands the client must have sent.
inline Lines scriptSteps(ScriptedPeer& peer, const std::vector<DialogueStep>& steps, int from, int to) {
  Lines commands;
  for (int i = from; i < to; ++i) {
    if (!steps[i].command.empty()) {
      peer.expectLine(steps[i].command);
      commands.push_back(steps[i].command);
    }
    peer.send(steps[i].answer);
  }
  return commands;
}

// Scripts the dialogue up to step closeAt, awaits that step's command and
// closes instead of answering. Returns the commands the client must have sent.
inline Lines scriptCloseAt(ScriptedPeer& peer, const std::vector<DialogueStep>& steps, int closeAt) {
  Lines commands = scriptSteps(peer, steps, 0, closeAt);
  if (!steps[closeAt].command.empty()) {
    peer.expectLine(steps[closeAt].command);
    commands.push_back(steps[closeAt].command);
  }
  peer.close();
  return commands;
}

// The server plays the dialogue up to step closeAt and closes there: the run
// fails with that step's message, having sent the commands up to it, and
// leaves the file name holding kept.
inline void expectCloseAtStep(const std::vector<DialogueStep>& steps, int closeAt,
                              const std::function<std::string(const ScriptedPeer&)>& urlOf, const std::string& name,
                              const std::string& kept) {
  ScriptedPeer peer;
  Lines expected = scriptCloseAt(peer, steps, closeAt);
  GuardedRun run;
  runAgainst(&run, peer, {"-t", "5", urlOf(peer)});
  expectFailure(run, steps[closeAt].missing);
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(fileOf(run, name), kept);
}

// The POP3 login of user joe (password secret) up to the STAT command, whose
// answer the caller scripts.
inline ScriptedPeer& scriptPopLogin(ScriptedPeer& peer, const std::string& passAnswer = "+OK in\r\n") {
  return peer.send("+OK ready\r\n")
      .expectLine("user joe\r\n")
      .send("+OK\r\n")
      .expectLine("pass secret\r\n")
      .send(passAnswer)
      .expectLine("stat\r\n");
}

// The range "first-last" of an accepted GROUP answer ("211 count first
// last group") whose numbers a client takes; empty for any other answer.
inline std::string acceptedGroupRange(const std::string& groupAnswer) {
  long long numbers[3] = {0, 0, 0};
  std::size_t at = 4;
  if (groupAnswer.compare(0, 4, "211 ") != 0) return "";
  for (long long& number : numbers) {
    std::size_t digits = groupAnswer.find_first_not_of("0123456789", at);
    if (digits == at || digits == std::string::npos || digits - at > 10) return "";
    char after = groupAnswer[digits];
    if (after != ' ' && after != '\r' && after != '\n') return "";
    number = std::stoll(groupAnswer.substr(at, digits - at));
    if (number > 2147483647) return "";
    at = digits + 1;
  }
  if (numbers[0] == 0) return "";
  return std::to_string(numbers[1]) + "-" + std::to_string(numbers[2]);
}

// A news server's greeting and its answer to "group misc.test". After an
// accepted group the server refuses the subjects of the whole range, so
// the walk goes step by step, one article after another (walks: false for
// a run that ends before its walk).
inline ScriptedPeer& scriptNewsGroup(ScriptedPeer& peer, const std::string& groupAnswer, bool walks = true) {
  peer.send("200 news ready\r\n").expectLine("group misc.test\r\n").send(groupAnswer);
  std::string range = acceptedGroupRange(groupAnswer);
  if (walks && !range.empty()) {
    peer.expectLine("xhdr subject " + range + "\r\n").send("500 command not recognized\r\n");
    peer.expectLine("over " + range + "\r\n").send("500 command not recognized\r\n");
  }
  return peer;
}

// One article of the walk: the answers to XHDR, HEAD, BODY and NEXT.
inline ScriptedPeer& scriptArticle(ScriptedPeer& peer, const std::string& subjects, const std::string& head,
                                   const std::string& body, const std::string& next) {
  return peer.expectLine("xhdr subject\r\n")
      .send(subjects)
      .expectLine("head\r\n")
      .send(head)
      .expectLine("body\r\n")
      .send(body)
      .expectLine("next\r\n")
      .send(next);
}

// What the output routines store for a text: each line end once (a CR LF
// as it is, a lone LF as CR LF).
inline std::string textMode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// ---- measured runs ----------------------------------------------------------

// What a run without a terminal left behind: its status, its peak resident
// memory (kilobytes, the kernel's high-water mark of the program's own
// memory, VmHWM, read when it ends), and the largest numbers of open
// descriptors and of threads seen while it ran.
struct MeasuredResult {
  int status = -1;
  bool timedOut = false;
  long peakKilobytes = 0;
  bool peakAtExit = false;  // read at the program's exit (else: last sample)
  int mostDescriptors = 0;
  int mostThreads = 0;
  int samples = 0;
  std::string dir;
  std::string errText;
};

inline int countEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

// VmHWM of the process in kilobytes; 0 when it cannot be read.
inline long highWaterKilobytes(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// Runs corvane in dir (which must exist) with standard input and output on
// /dev/null and standard error in dir/../stderr.txt, in a session of its own
// so that it has no terminal. Samples /proc/PID/fd, /proc/PID/task and VmHWM
// every 20 ms; the program is traced only to be stopped at its exit, where
// its high-water mark is read (the rusage count of a forked child would
// include the test's own memory from before the exec). Killed after
// timeLimitSeconds.
inline MeasuredResult runMeasured(const std::vector<std::string>& args, const std::string& dir,
                                  int timeLimitSeconds = 120) {
  MeasuredResult measured;
  measured.dir = dir;
  std::string errPath = dir + "/../stderr.txt";
  std::vector<std::string> argvText = {corvanePath()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe(report) != 0) return measured;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    char traced = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? '1' : '0';
    if (write(report[1], &traced, 1) != 1) _exit(126);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setenv("HOME", dir.c_str(), 1);
    // Under the address sanitizer freed memory is held back for a while; a
    // program that opens and closes its file for every piece would show
    // that as growth of its own. (No effect on other builds.)
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string options = sanitizer != nullptr && sanitizer[0] != '\0' ? std::string(sanitizer) + ":" : "";
    setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    unsetenv("ETC");
    unsetenv("NETRC");
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return measured;
  }
  char traced = '0';
  if (read(report[0], &traced, 1) != 1) traced = '0';
  close(report[0]);
  if (traced == '1') {
    // The stop after the exec; from there on only the exit stops it.
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
  }
  auto started = std::chrono::steady_clock::now();
  std::string proc = "/proc/" + std::to_string(pid);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid && WIFSTOPPED(status)) {
      int signal = WSTOPSIG(status);
      if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        long peak = highWaterKilobytes(pid);
        if (peak > 0) {
          measured.peakKilobytes = peak;
          measured.peakAtExit = true;
        }
        signal = 0;
      }
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
      continue;
    }
    if (done == pid) {
      measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    int descriptors = countEntries(proc + "/fd");
    int threads = countEntries(proc + "/task");
    long peak = highWaterKilobytes(pid);
    if (descriptors > measured.mostDescriptors) measured.mostDescriptors = descriptors;
    if (threads > measured.mostThreads) measured.mostThreads = threads;
    if (!measured.peakAtExit && peak > measured.peakKilobytes) measured.peakKilobytes = peak;
    ++measured.samples;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(timeLimitSeconds)) {
      kill(pid, SIGKILL);
      measured.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  measured.errText = readFile(errPath);
  return measured;
}

}  // namespace hostile
