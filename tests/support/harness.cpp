// Runs a program with a pseudo-terminal as its standard error and pipes for
// standard input and output (standard error too, when asked), collecting
// what arrives until the child ends or its time limit passes; plus the file
// helpers the tests share.
#include "harness.h"

#include "invariants.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef CORVANE_PATH
// Runs one child per runProgram call and gathers its results in a single thread. Files,
// environment and arguments are prepared first, then pipes and a pseudo-terminal are opened and
// the child is forked. One poll loop then feeds standard input, drains the three outputs, sends
// the requested signal or resize and enforces the time limit. After the loop the remaining output
// is collected and the wait status becomes an exit status. Directories made for runs are recorded
// under a mutex and removed by a test environment at the end.
#define CORVANE_PATH ""
#endif
#ifndef LINKSHED_PATH
#define LINKSHED_PATH ""
#endif

namespace {

// The monotonic clock keeps limits and delays right when the system's date is changed during a
// run.
double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Directories made for runs without a given dir; removed when the test
// program ends, by the process that made them only (a death-test child
// that exits must not remove its parent's directories).
struct MadeDirectories {
  std::mutex mutex;
  std::vector<std::string> paths;
  // Taken when the record is first made. A child forked later inherits this number, but its own
  // getpid() differs.
  pid_t owner = getpid();
};

MadeDirectories& madeDirectories() {
  // The object is never deleted, so it stays usable while other static objects are being
  // destroyed.
  static MadeDirectories* made = new MadeDirectories;
  return *made;
}

class CleanupEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    MadeDirectories& made = madeDirectories();
    if (getpid() != made.owner) return;
    const char* keep = std::getenv("CORVANE_KEEP_TEST_DIRS");
    if (keep != nullptr && std::strcmp(keep, "1") == 0) return;
    std::lock_guard<std::mutex> lock(made.mutex);
    for (const std::string& path : made.paths) removeTree(path);
    made.paths.clear();
  }
};

// The registration happens during static initialization, before the tests run, and googletest
// takes ownership of the object. Nothing reads the pointer itself.
[[maybe_unused]] ::testing::Environment* const cleanupEnvironment =
    ::testing::AddGlobalTestEnvironment(new CleanupEnvironment);

void rememberDirectory(const std::string& path) {
  MadeDirectories& made = madeDirectories();
  std::lock_guard<std::mutex> lock(made.mutex);
  made.paths.push_back(path);
}

// Makes each directory that ends at a slash, outermost first: for "a/b/c.txt" it makes a, then
// a/b, and leaves c.txt to writeFile. EEXIST is accepted because several files may share a parent.
bool makeParents(const std::string& dir, const std::string& relative) {
  std::size_t slash = relative.find('/');
  while (slash != std::string::npos) {
    std::string part = dir + "/" + relative.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    slash = relative.find('/', slash + 1);
  }
  return true;
}

// Replacing in place keeps one entry per name, so the child cannot see an old and a new value of
// the same variable.
void setEntry(std::vector<std::pair<std::string, std::string>>* env, const std::string& name,
              const std::string& value) {
  for (auto& entry : *env) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  env->emplace_back(name, value);
}

// drain reads until the descriptor has nothing more, so on a blocking one it would hang and stop
// the whole loop.
void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there; returns false at end of file or on an error other
// than "try again".
bool drain(int fd, std::string* into) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // 0: end of file; EIO on the pty master: no slave left open
  }
}

[[noreturn]] void childFail(int errFd, const char* what) {
  // Only plain writes here: the parent may have other threads.
  const char* parts[] = {"runProgram: cannot start: ", what, "\n"};
  for (const char* part : parts) {
    ssize_t ignored = write(errFd, part, std::strlen(part));
    (void)ignored;
  }
  // _exit skips exit handlers and does not flush the stdio buffers copied from the parent, which
  // would otherwise be written twice.
  _exit(127);
}

}  // namespace

std::string visible(const std::string& bytes) {
  std::string out;
  // The unsigned type gives bytes from 0x80 up their two-digit form, such as \x80, with no sign
  // extension. The backslash is doubled so that a printed "\r" always means a real CR.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string content;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
  std::fclose(f);
  return content;
}

bool fileExists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool writeFile(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Buffered bytes may reach the file only at fclose, so an error such as a full disk can first
  // show here.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/corvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with a
  // closing NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return "";
  return std::string(name.data());
}

void removeTree(const std::string& dir) {
  // An empty path comes from a makeTempDir that failed, for example through TempDir, and must not
  // start a removal.
  if (dir.empty() || dir == "/") return;
  struct stat st{};
  // With lstat a link to a directory is not taken for a directory: the link is unlinked and its
  // target is left alone.
  if (lstat(dir.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(dir.c_str(), 0700);  // a test may have made it unreadable
    for (const std::string& name : listFiles(dir)) removeTree(dir + "/" + name);
    rmdir(dir.c_str());
  } else {
    unlink(dir.c_str());
  }
}

TempDir::TempDir() : path(makeTempDir()) {}
TempDir::~TempDir() { removeTree(path); }

std::string corvanePath() { return CORVANE_PATH; }
std::string linkshedPath() { return LINKSHED_PATH; }

RunResult runCorvane(const RunOptions& options) { return runProgram(corvanePath(), options); }
RunResult runLinkshed(const RunOptions& options) { return runProgram(linkshedPath(), options); }

RunResult runProgram(const std::string& program, const RunOptions& options) {
  RunResult result;
  result.dir = options.dir;
  if (result.dir.empty()) {
    result.dir = makeTempDir();
    if (result.dir.empty()) {
      result.status = 127;
      result.err = "runProgram: no temporary directory\n";
      return result;
    }
    rememberDirectory(result.dir);
  }
  for (const auto& file : options.files) {
    if (!makeParents(result.dir, file.first) || !writeFile(result.dir + "/" + file.first, file.second)) {
      result.status = 127;
      result.err = "runProgram: could not write " + file.first + "\n";
      return result;
    }
  }

  // The environment and argument vector are built before fork: the child
  // only calls async-signal-safe routines.
  std::vector<std::pair<std::string, std::string>> env;
  const char* path = std::getenv("PATH");
  env.emplace_back("PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  env.emplace_back("HOME", result.dir);
  env.emplace_back("LANG", "C");
  // Every console line as written, whatever the writer's deliveries held
  // together, so tests can compare the console bytes exactly.
  env.emplace_back("CORVANE_CONSOLE_LINES", "all");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) env.emplace_back(name, value);
  }
  for (const auto& entry : options.env) {
    if (!entry.first.empty()) setEntry(&env, entry.first, entry.second);
  }
  RunWatch watch(program, options.args, env, result.dir);
  std::vector<std::string> envText;
  for (const auto& entry : env) envText.push_back(entry.first + "=" + entry.second);
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText;
  argText.push_back(program);
  for (const std::string& arg : options.args) argText.push_back(arg);
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    return result;
  }

  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = options.columns;

  // The parent holds the terminal's slave side open for the whole run, so
  // the master never reports a hang-up while the child has no descriptor on
  // it (with errToPipe, or once it has closed its standard error).
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    result.status = 127;
    result.err = std::string("runProgram: openpty: ") + std::strerror(errno) + "\n";
    return result;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  double started = nowSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    // The child: a session of its own with the pty as controlling terminal
    // (/dev/tty) and standard error (or the error pipe); standard input and
    // output are the pipes. The runner's own complaints go to the error
    // pipe, which closes at exec.
    if (setsid() < 0) childFail(errPipe[1], "setsid");
    if (ioctl(slave, TIOCSCTTY, 0) != 0) childFail(errPipe[1], "TIOCSCTTY");
    if (dup2(inPipe[0], STDIN_FILENO) < 0) childFail(errPipe[1], "dup2");
    if (dup2(outPipe[1], STDOUT_FILENO) < 0) childFail(errPipe[1], "dup2");
    if (dup2(options.errToPipe ? errPipe[1] : slave, STDERR_FILENO) < 0) childFail(errPipe[1], "dup2");
    if (chdir(result.dir.c_str()) != 0) childFail(errPipe[1], "chdir");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    childFail(errPipe[1], program.c_str());
  }
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    close(inPipe[1]);
    close(master);
    close(slave);
    result.status = 127;
    result.err = std::string("runProgram: fork: ") + std::strerror(errno) + "\n";
    return result;
  }

  setNonBlocking(master);
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);
  setNonBlocking(inPipe[1]);
  std::size_t inSent = 0;
  int inFd = inPipe[1];
  if (options.stdinText.empty()) {
    close(inFd);
    inFd = -1;
  }

  bool outOpen = true, errOpen = true;
  bool exited = false;
  int waitStatus = 0;
  bool signalSent = options.signalNumber == 0;
  double signalBase = options.signalWhenConsole.empty() && !options.signalWhen ? started : -1;
  double limit = started + options.timeLimitSeconds;
  double endedAt = 0;

  // Runs until the child has ended and its pipes are closed; a grandchild
  // that keeps the pipes open is cut off a short while after the child ends.
  for (;;) {
    double now = nowSeconds();
    if (!exited) {
      pid_t got = waitpid(pid, &waitStatus, WNOHANG);
      if (got == pid) {
        exited = true;
        endedAt = now;
      }
    }
    if (!exited) watch.sample(pid);
    if (exited && ((!outOpen && !errOpen) || now - endedAt > 2.0)) break;
    if (!exited && now >= limit) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      waitpid(pid, &waitStatus, 0);
      exited = true;
      endedAt = nowSeconds();
      continue;
    }
    if (!signalSent && !exited) {
      bool consoleReady = result.console.find(options.signalWhenConsole) != std::string::npos;
      if (signalBase < 0 && consoleReady && (!options.signalWhen || options.signalWhen())) {
        signalBase = now;
      }
      if (signalBase >= 0 && now >= signalBase + options.signalAfterMs / 1000.0) {
        kill(pid, options.signalNumber);
        signalSent = true;
      }
    }

    if (options.resizeColumns != 0 && result.resizedAt == std::string::npos && !exited &&
        result.console.find(options.resizeWhenConsole) != std::string::npos) {
      winsize narrower = size;
      narrower.ws_col = options.resizeColumns;
      ioctl(master, TIOCSWINSZ, &narrower);
      result.resizedAt = result.console.size();
    }

    pollfd fds[4];
    int count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    fds[count++] = {master, POLLIN, 0};
    if (outOpen) { outIndex = count; fds[count++] = {outPipe[0], POLLIN, 0}; }
    if (errOpen) { errIndex = count; fds[count++] = {errPipe[0], POLLIN, 0}; }
    if (inFd >= 0) { inIndex = count; fds[count++] = {inFd, POLLOUT, 0}; }
    poll(fds, static_cast<nfds_t>(count), 20);
    if (fds[0].revents != 0) drain(master, &result.console);
    if (outIndex >= 0 && fds[outIndex].revents != 0) outOpen = drain(outPipe[0], &result.out);
    if (errIndex >= 0 && fds[errIndex].revents != 0) errOpen = drain(errPipe[0], &result.err);
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      ssize_t wrote = write(inFd, options.stdinText.data() + inSent, options.stdinText.size() - inSent);
      if (wrote > 0) inSent += static_cast<std::size_t>(wrote);
      if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || inSent >= options.stdinText.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  // Terminal output still on its way through the pty is collected until it
  // has been quiet for a moment.
  for (int rounds = 0; rounds < 100; ++rounds) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) break;
    drain(master, &result.console);
  }
  if (outOpen) drain(outPipe[0], &result.out);
  if (errOpen) drain(errPipe[0], &result.err);
  if (inFd >= 0) close(inFd);
  close(master);
  close(slave);
  close(outPipe[0]);
  close(errPipe[0]);

  result.seconds = (endedAt > 0 ? endedAt : nowSeconds()) - started;
  if (WIFEXITED(waitStatus)) {
    result.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    result.status = 128 + WTERMSIG(waitStatus);
  }
  watch.check(result);
  return result;
}
