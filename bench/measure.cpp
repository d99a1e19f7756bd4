// Runs one program with a fresh pseudo-terminal as its controlling terminal
// and standard streams (standard output optionally to a file), drains and
// counts what it writes to the terminal, and prints its wall time, CPU time
// and peak resident memory from wait4. A small launcher of its own, so the
// peak memory of the measured program is not that of the process that
// forked it (the peak counts the forked image until exec).
//
//   bench_measure [--stdout FILE] [--timeout SECONDS] -- PROGRAM ARGS...
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr std::size_t DRAIN_SIZE = 262144;

static pid_t child = -1;

static void endChild(int) {
  if (child > 0) kill(child, SIGKILL);
}

static double secondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
  const char* stdoutPath = nullptr;
  long timeoutSeconds = 900;
  int first = 1;
  while (first < argc && std::strcmp(argv[first], "--") != 0) {
    if (std::strcmp(argv[first], "--stdout") == 0 && first + 1 < argc) {
      stdoutPath = argv[first + 1];
      first += 2;
    } else if (std::strcmp(argv[first], "--timeout") == 0 && first + 1 < argc) {
      char* end = nullptr;
      timeoutSeconds = std::strtol(argv[first + 1], &end, 10);
      if (end == argv[first + 1] || *end != '\0' || timeoutSeconds <= 0) return 2;
      first += 2;
    } else {
      break;
    }
  }
  if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
    std::fprintf(stderr, "usage: %s [--stdout FILE] [--timeout SECONDS] -- PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  char** program = argv + first + 1;

  double start = secondsNow();
  int master = -1;
  child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    // A measured program goes with the launcher (a bench stopped by Ctrl-C
    // or a signal kills the launcher; its program is in a session of its own).
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
    if (stdoutPath != nullptr) {
      int fd = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    execv(program[0], program);
    _exit(127);
  }
  signal(SIGALRM, endChild);
  alarm(static_cast<unsigned>(timeoutSeconds));

  static char drain[DRAIN_SIZE];
  unsigned long long console = 0;
  for (;;) {
    ssize_t n = read(master, drain, sizeof drain);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program and its children closed the terminal
    console += static_cast<unsigned long long>(n);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  double wall = secondsNow() - start;
  alarm(0);
  close(master);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? -WTERMSIG(status) : -1);
  double user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  double sys = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  std::printf("MEASURE wall=%.6f user=%.6f sys=%.6f maxrss=%ld status=%d console=%llu\n", wall, user, sys,
              usage.ru_maxrss, code, console);
  return 0;
}
