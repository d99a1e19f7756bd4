// Real-server helpers: free loopback ports, locating server programs, and
// starting and stopping a server by its own pid and process group.
#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Gives tests loopback ports in a known state and runs server programs as child processes. A
// server is looked up with findCommand, forked into a process group of its own by startServer,
// polled with waitForPort until it accepts, and ended by stopServer through the pid kept in
// ServerProcess. That pid is the shared state: once the child is found reaped it becomes -1, and
// later calls then do nothing. RefusingPort and BlockedListener instead hold sockets open for as
// long as they live.
extern char** environ;

namespace {

// The monotonic clock keeps deadlines right when the wall clock is set; 12 s and 345678901 ns give
// 12345.
long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The regular-file test matters because a directory with search permission also passes X_OK.
bool isExecutable(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Waits up to ms for the process to end; true when it was reaped.
bool reapWithin(pid_t pid, int ms) {
  long long end = nowMs() + ms;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended.
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (nowMs() >= end) return false;
    usleep(20 * 1000);
  }
}

}  // namespace

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The kernel picks the port at bind, so it has to be read back; on any failure the result
    // stays 0.
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

RefusingPort::RefusingPort() {
  holder_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (holder_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(holder_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(holder_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (holder_ >= 0) close(holder_);
}

std::string findCommand(const std::string& cmd) {
  if (cmd.empty()) return "";
  // A name with a slash is taken as a path, and PATH is not searched for it.
  if (cmd.find('/') != std::string::npos) return isExecutable(cmd) ? cmd : "";
  std::string dirs;
  const char* path = std::getenv("PATH");
  if (path != nullptr) dirs = path;
  dirs += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // With PATH=/opt/bin the first colon is at 8, so the entry is characters 0 to 7 and the next
    // search starts at 9. An unset PATH leaves an empty first entry, which is skipped rather than
    // read as the current directory.
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && isExecutable(dir + "/" + cmd)) return dir + "/" + cmd;
    start = colon + 1;
  }
  return "";
}

bool commandExists(const std::string& cmd) { return !findCommand(cmd).empty(); }

bool serversRequired() {
  const char* value = std::getenv("CORVANE_REQUIRE_SERVERS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

ServerProcess startServer(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& logPath, const std::string& workDir) {
  ServerProcess server;
  server.log = logPath;
  if (argv.empty()) return server;
  std::string program = findCommand(argv[0]);
  if (program.empty()) return server;

  // Everything the child needs is built before fork.
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Cut at the first '=', so "A=b=c" has the name "A".
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& given : env) replaced = replaced || given.first == name;
    if (!replaced) envText.push_back(text);
  }
  for (const auto& given : env) envText.push_back(given.first + "=" + given.second);
  std::vector<char*> envp;
  // These pointers lead into envText's strings, so envText must not change from here until the
  // exec.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  // args[0] stays the name as the caller gave it; only execve gets the resolved path.
  std::vector<std::string> argText = argv;
  std::vector<char*> args;
  for (std::string& text : argText) args.push_back(text.data());
  args.push_back(nullptr);
  std::string logTarget = logPath.empty() ? "/dev/null" : logPath;

  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int log = open(logTarget.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    // A blocked mask and ignored signals survive exec; without this reset the server could inherit
    // them from the test and miss SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    execve(program.c_str(), args.data(), envp.data());
    // _exit leaves the test's exit handlers and buffered output alone. The parent still gets a
    // valid pid, so a failed exec shows only as a child that ends soon.
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also from here, so the group exists before any kill
    server.pid = pid;
  }
  return server;
}

bool waitForPort(int port, int ms) {
  long long end = nowMs() + ms;
  do {
    // Each try takes a new socket, since one whose connect failed can't be relied on for another.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    usleep(50 * 1000);
  } while (nowMs() < end);
  return false;
}

bool serverRunning(ServerProcess& server) {
  if (server.pid <= 0) return false;
  int status = 0;
  pid_t got = waitpid(server.pid, &status, WNOHANG);
  if (got == server.pid || (got < 0 && errno == ECHILD)) {
    // The pid is reaped and may be reused, so forgetting it keeps stopServer from signalling a
    // stranger.
    server.pid = -1;
    return false;
  }
  return true;
}

void stopServer(ServerProcess& server) {
  if (server.pid <= 0) return;
  pid_t pid = server.pid;
  // The server's own process group holds its workers; it was made for it at
  // start, so this reaches nothing else.
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  if (!reapWithin(pid, 5000)) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    reapWithin(pid, 5000);
  } else {
    // Workers left behind in the group once the leader is gone.
    kill(-pid, SIGKILL);
  }
  server.pid = -1;
}

BlockedListener::BlockedListener() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0 asks for the shortest queue, so few fillers are needed.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // Connections that are never accepted fill the queue; the first attempt
  // that does not complete shows that the next one will hang too.
  constexpr int MOST_FILLERS = 16;
  for (int attempt = 0; attempt < MOST_FILLERS && !ready_; ++attempt) {
    // Non-blocking, so that a full queue shows as EINPROGRESS instead of hanging the constructor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Stored before connecting, so the destructor closes it on every path.
    fillers_.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) return;
    pollfd p{fd, POLLOUT, 0};
    // Zero means 300 ms passed without an outcome; otherwise the loop tries another filler.
    if (poll(&p, 1, 300) == 0) ready_ = true;
  }
}

BlockedListener::~BlockedListener() {
  for (int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}
