// The files of a wildcard run fetched side by side: up to N at once, each
// over a control connection of its own (the run's own and fresh logins with
// the same credentials), PASV and RETR sent together where the server takes
// them so. Each file keeps the rules of the one-at-a-time dialogue: its
// texts, the -o skip, its record line, and the moment its local file is
// replaced.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftp/ftp.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"

namespace {

constexpr int DEFAULT_CONNECTIONS = 4;
constexpr int MOST_CONNECTIONS = 16;
// A fresh login that does not answer within this time is given up; the
// other connections do its share.
constexpr int LOGIN_REPLY_SECONDS = 20;
constexpr std::size_t WORKER_COMMAND_SIZE = 2048;
constexpr std::size_t WORKER_STACK_SIZE = 262144;
constexpr std::size_t WORKER_BLOCK_SIZE = 65536;
constexpr std::size_t WORKER_TEXT_SIZE = 4 * LOCAL_NAME_SIZE + 512;

static_assert(WORKER_COMMAND_SIZE > URL_PATH_SIZE + 16, "every command with a name fits");

// A fresh login's state, changed by compare-and-swap on either side: the
// main thread cancels a login still under way once no name is left, so a
// server that never greets costs no wait at the end.
enum LoginState : int { LOGIN_RUNNING = 0, LOGIN_WORKING = 1, LOGIN_CANCELLED = 2 };

struct Worker {
  std::atomic<int> control{-1};
  std::atomic<int> login{LOGIN_RUNNING};
  bool own = false;
  // PASV and RETR go out in one send; off once the server has refused a
  // pipelined RETR.
  bool pipelining = true;
  bool loggedIn = false;
  // The control connection broke: the worker takes no further name.
  bool broken = false;
  pthread_t thread{};
  bool started = false;
  // The line of the latest reply on the worker's connection.
  char line[LINE_BUFFER_SIZE];
  // The commands waiting to go out together.
  char command[WORKER_COMMAND_SIZE];
  char block[WORKER_BLOCK_SIZE];
};

// The names to fetch (each with its COLLECTED_ kind in front), shared by
// the workers, which take them in list order.
const char** entries = nullptr;
std::size_t entryCount = 0;
std::atomic<std::size_t> nextEntry{0};
std::atomic<bool> lastSkipped{false};

constexpr int NO_LINE = -1;
// requestFile: the server refused the REST of a resumed file.
constexpr int REST_REFUSED = -2;
// requestFile: the server accepted the RETR, the data connection failed.
constexpr int NO_DATA_CONNECTION = -3;

// Reads a reply into the worker's line; the code, or NO_LINE when the line
// did not come (within seconds when seconds >= 0).
int workerReply(Worker* worker, bool continued, int seconds) {
  if (!receiveFtpReply(worker->control, worker->line, sizeof worker->line, continued, seconds)) return NO_LINE;
  return ftpReplyCode(worker->line);
}

bool addCommandLine(Worker* worker, const char* format, std::va_list values) __attribute__((format(printf, 2, 0)));

// Adds a command line behind those already waiting in the worker's command
// text and, when its verb is watched, echoes and logs it. false when it does
// not fit or holds a line break: then nothing waits any more.
bool addCommandLine(Worker* worker, const char* format, std::va_list values) {
  std::size_t used = std::strlen(worker->command);
  char* line = worker->command + used;
  if (formatCommandLine(line, sizeof worker->command - used, format, values) != COMMAND_READY) {
    worker->command[0] = '\0';
    return false;
  }
  // Echoed as the run's own connection echoes its commands: a path from the
  // URL may hold a decoded control byte, shown in visible form.
  if (commandRule(line).watched) watchPeerText(line, std::strlen(line));
  return true;
}

bool addCommand(Worker* worker, const char* format, ...) PRINTF_LIKE(2, 3);
bool addCommand(Worker* worker, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  bool added = addCommandLine(worker, format, values);
  va_end(values);
  return added;
}

// Sends the waiting commands in one piece; none waits afterwards. false
// when the connection broke.
bool sendCommands(Worker* worker) {
  bool sent = sendText(worker->control, worker->command) >= 0;
  worker->command[0] = '\0';
  return sent;
}

// One step on the worker's connection: adds and sends the command, then
// reads its reply (continued or not, as its verb's rule says) within
// seconds (when seconds >= 0). The reply code, or NO_LINE when the command
// could not be sent or no reply came.
int workerCommand(Worker* worker, int seconds, const char* format, ...) PRINTF_LIKE(3, 4);
int workerCommand(Worker* worker, int seconds, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  bool added = addCommandLine(worker, format, values);
  va_end(values);
  if (!added || !sendCommands(worker)) return NO_LINE;
  return workerReply(worker, commandRule(format).continued, seconds);
}

// A fresh control connection to the run's server, logged in, in stream
// mode, with the run's type, in the run's directory. false (the connection
// closed) at any refusal or silence: the other connections do the work.
bool workerLogin(Worker* worker, const sockaddr_storage* peer, socklen_t peerLength) {
  worker->control.store(openConnection(reinterpret_cast<const sockaddr*>(peer), peerLength));
  if (worker->control.load() < 0) return false;
  sendCommandsAtOnce(worker->control.load());
  // Cancelled while the connection was made: the shutdown may have missed it.
  if (worker->login.load() == LOGIN_CANCELLED) return false;
  if (workerReply(worker, true, LOGIN_REPLY_SECONDS) != 220) return false;
  int code = workerCommand(worker, LOGIN_REPLY_SECONDS, "user %s", urlRecord.username);
  if (code == 331) code = workerCommand(worker, LOGIN_REPLY_SECONDS, "pass %s", urlRecord.password);
  if (code != 230) return false;
  // The rest of a continued 230 reply.
  if (ftpReplyContinues(worker->line) && workerReply(worker, true, LOGIN_REPLY_SECONDS) == NO_LINE) return false;
  return workerCommand(worker, LOGIN_REPLY_SECONDS, "mode s") == 200 &&
         workerCommand(worker, LOGIN_REPLY_SECONDS, "TYPE %c", ftpImageMode ? 'I' : 'A') == 200 &&
         workerCommand(worker, LOGIN_REPLY_SECONDS, "CWD %s", ftpWorkingDirectory()) == 250;
}

// The data connection to the port of a passive reply in the worker's line,
// on the machine of the control connection. -1 when the reply is no 227 or
// the connection fails.
int openWorkerData(Worker* worker, int code) {
  char address[LINK_ADDRESS_SIZE];
  std::int32_t port = 0;
  if (code != 227 || !parsePassiveReply(worker->line, address, sizeof address, &port)) return -1;
  sockaddr_storage target{};
  socklen_t length = 0;
  if (!peerAddress(worker->control, &target, &length) || !setAddressPort(&target, port)) return -1;
  char message[LINK_ADDRESS_SIZE + 64];
  formatText(message, sizeof message, "Starting data connection with %s on socket %u\r\n", address,
             static_cast<unsigned>(port));
  watchText(message);
  return openConnection(reinterpret_cast<const sockaddr*>(&target), length);
}

// How the data of one file ended.
enum DataEnd { DATA_WHOLE, DATA_LOST, DATA_UNWRITABLE };

struct SpliceCount {
  std::uint64_t* bytes;
};

void noteWorkerPiece(std::size_t count, std::size_t, void* context) {
  *static_cast<SpliceCount*>(context)->bytes += count;
  noteBytesSaved(static_cast<std::int64_t>(count));
  stampActivity();
}

// Moves the data connection's bytes into fd. *bytes: what reached the file.
DataEnd receiveInto(Worker* worker, int data, int fd, std::uint64_t* bytes) {
  if (ftpImageMode) {
    SpliceCount count{bytes};
    std::uint64_t moved = 0;
    switch (spliceToFile(data, fd, &moved, noteWorkerPiece, &count)) {
      case SPLICE_CLOSED: return DATA_WHOLE;
      case SPLICE_RECEIVE_FAILED: return DATA_LOST;
      case SPLICE_WRITE_FAILED: return DATA_UNWRITABLE;
      case SPLICE_REFUSED: break;
    }
  }
  for (;;) {
    long count = receiveRaw(data, worker->block, sizeof worker->block);
    if (count < 0) return DATA_LOST;
    if (count == 0) return DATA_WHOLE;
    stampActivity();
    if (!writeWhole(fd, worker->block, static_cast<std::size_t>(count))) return DATA_UNWRITABLE;
    *bytes += static_cast<std::uint64_t>(count);
    noteBytesSaved(count);
  }
}

// Sends PASV (and RETR with it, when pipelining), opens the data
// connection, and reads RETR's reply. The data socket, or -1 with *code
// the refusal (NO_LINE: the control connection broke).
int requestFile(Worker* worker, const char* name, std::uint64_t offset, int* code, bool* pipelineRefused) {
  *pipelineRefused = false;
  bool together = worker->pipelining && offset == 0;
  // The PASV is not echoed, as in the one-at-a-time dialogue.
  if (!addCommand(worker, "pasv") || (together && !addCommand(worker, "RETR %s", name))) {
    *code = 0;
    return -1;
  }
  if (!sendCommands(worker)) {
    *code = NO_LINE;
    return -1;
  }
  int passive = workerReply(worker, false, -1);
  if (passive == NO_LINE) {
    *code = NO_LINE;
    return -1;
  }
  int data = openWorkerData(worker, passive);
  if (!together) {
    if (data < 0) {
      *code = passive == 227 ? 425 : passive;
      return -1;
    }
    if (offset > 0) {
      int rest = workerCommand(worker, -1, "REST %llu", static_cast<unsigned long long>(offset));
      if (rest != 350) {
        closeSocket(data);
        *code = rest == NO_LINE ? NO_LINE : REST_REFUSED;
        return -1;
      }
    }
    // A RETR that could not be sent gives NO_LINE, and the data
    // connection is closed below.
    *code = workerCommand(worker, -1, "RETR %s", name);
  } else {
    *code = workerReply(worker, false, -1);
  }
  if (*code == 125 || *code == 150) {
    if (data >= 0) return data;
    // The server took the RETR but the data connection could not be made:
    // what it answers next is no reply of a later command, so the
    // connection takes no further name.
    worker->broken = true;
    *code = NO_DATA_CONNECTION;
    return -1;
  }
  if (data >= 0) closeSocket(data);
  // A pipelined RETR that the server answers as if no PASV came before it
  // (425 no data connection, 503 bad sequence) is a refusal of the
  // pipelining, not of the file.
  if (together && (*code == 425 || *code == 503)) *pipelineRefused = true;
  return -1;
}

// Reads the reply that ends a transfer: true for a 2xx.
bool workerConfirmed(Worker* worker, int* code) {
  *code = workerReply(worker, true, -1);
  return *code >= 200 && *code <= 299;
}

void fetchEntry(Worker* worker, const char* entry, bool last) {
  double startedAt = monotonicPrecise();
  bool listedAsFile = entry[0] == COLLECTED_FILE;
  const char* name = entry + 1;
  CollectedTurn turn = collectedNameTurn(name);
  if (turn == NAME_EXISTS && last) lastSkipped.store(true);
  if (turn != NAME_FETCHED) return;
  char shown[4 * LOCAL_NAME_SIZE + 1];
  visibleText(name, shown, sizeof shown);
  char message[WORKER_TEXT_SIZE];
  bool append = appendMode != 0;
  if (append) {
    Failure refusal = readyChosenFile(name, true);
    if (refusal.message != nullptr) {
      failCollectedFile(name, refusal.message, Outcome::WriteError, 0, -1, startedAt);
      return;
    }
  }
  std::uint64_t offset = 0;
  if (resumeMode && ftpImageMode) offset = partialFileSize(name, false);

  int code = 0;
  bool pipelineRefused = false;
  int data = requestFile(worker, name, offset, &code, &pipelineRefused);
  if (data < 0 && pipelineRefused) {
    worker->pipelining = false;
    data = requestFile(worker, name, offset, &code, &pipelineRefused);
  }
  if (data < 0 && code == REST_REFUSED) {
    // REST refused: the whole file, as without -c.
    if (!quietMode) consolePrint("The server does not resume; the whole file is fetched\r\n");
    offset = 0;
    data = requestFile(worker, name, 0, &code, &pipelineRefused);
  }
  if (data < 0) {
    if (code == NO_DATA_CONNECTION) {
      formatText(message, sizeof message, "Could not connect to remote socket for %s", shown);
      failCollectedFile(name, message, Outcome::Connect, 0, -1, startedAt);
      return;
    }
    if (code == NO_LINE) {
      worker->broken = true;
      formatText(message, sizeof message, "Error: no response from server on send of %s", shown);
      failCollectedFile(name, message, Outcome::Cut, 0, -1, startedAt);
      return;
    }
    noteRefusedFile(name, listedAsFile, code, worker->line, startedAt);
    return;
  }
  if (offset > 0) append = true;
  std::int64_t announced = ftpAnnouncedSize(worker->line);
  if (!quietMode) consolePrint("Getting file %s.\n\r", shown);

  std::uint64_t bytes = 0;
  DataEnd end = DATA_WHOLE;
  int started = awaitFirstByte(data);
  bool empty = started == 0;
  if (started < 0) end = DATA_LOST;
  if (started > 0) {
    // The first byte is here: an old file is replaced now, unless appended to.
    if (!append) readyChosenFile(name, false);
    int fd = openChosenFile(name);
    if (fd < 0) {
      end = DATA_UNWRITABLE;
    } else {
      end = receiveInto(worker, data, fd, &bytes);
      if (close(fd) != 0 && end == DATA_WHOLE) end = DATA_UNWRITABLE;
    }
  }
  closeSocket(data);
  if (!quietMode) consolePrint(COLOUR_WORKING "\r\n");
  auto saved = static_cast<std::int64_t>(bytes);
  int reply = 0;
  bool confirmed = workerConfirmed(worker, &reply);
  if (reply == NO_LINE) worker->broken = true;
  if (end == DATA_UNWRITABLE) {
    if (!quietMode) consolePrint(COLOUR_WORKING "\r\nNon-fatal Error: Could not write to file %s\n\r\r\n", shown);
    formatText(message, sizeof message, "Error: %s is incomplete: it could not be written whole", shown);
    failCollectedFile(name, message, Outcome::WriteError, saved, announced, startedAt);
    return;
  }
  if (end == DATA_LOST) {
    formatText(message, sizeof message, "Error: Connection lost while receiving %s", shown);
    failCollectedFile(name, message, Outcome::Cut, saved, announced, startedAt);
    return;
  }
  if (!confirmed) {
    formatUnconfirmed(message, sizeof message, "transfer of", shown, reply);
    failCollectedFile(name, message, Outcome::Cut, saved, announced, startedAt);
    return;
  }
  if (!arrivedWhole(announced, offset, bytes, message, sizeof message)) {
    failCollectedFile(name, message, Outcome::Cut, saved, announced, startedAt);
    return;
  }
  if (empty && !append) {
    // A confirmed empty file replaces the old one now.
    int fd = readyChosenFile(name, false).message == nullptr ? openChosenFile(name) : -1;
    if (fd < 0 || close(fd) != 0) {
      formatText(message, sizeof message, "Error: Could not write to file %s", shown);
      failCollectedFile(name, message, Outcome::WriteError, 0, announced, startedAt);
      return;
    }
  }
  recordCollectedFile(name, Outcome::Ok, saved, announced, startedAt, false);
}

void* workerMain(void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  if (!worker->loggedIn) return nullptr;
  for (;;) {
    if (worker->broken) break;
    std::size_t index = nextEntry.fetch_add(1);
    if (index >= entryCount) break;
    fetchEntry(worker, entries[index], index + 1 == entryCount);
  }
  if (!worker->own && !worker->broken) {
    workerCommand(worker, LOGIN_REPLY_SECONDS, "QUIT");
  }
  return nullptr;
}

struct LoginStart {
  Worker* worker;
  sockaddr_storage peer;
  socklen_t peerLength;
};

void* loginMain(void* argument) {
  auto* start = static_cast<LoginStart*>(argument);
  Worker* worker = start->worker;
  bool in = workerLogin(worker, &start->peer, start->peerLength);
  int running = LOGIN_RUNNING;
  worker->loggedIn = in && worker->login.compare_exchange_strong(running, LOGIN_WORKING);
  return workerMain(worker);
}

// Once no name is left: logins still under way are cut short.
void cancelLogins(Worker* workers, int count) {
  for (int i = 1; i < count; ++i) {
    int running = LOGIN_RUNNING;
    if (!workers[i].login.compare_exchange_strong(running, LOGIN_CANCELLED)) continue;
    int socket = workers[i].control.load();
    if (socket >= 0) shutdown(socket, SHUT_RDWR);
  }
}

}  // namespace

int ftpConnectionCount() {
  return environmentNumber("CORVANE_FTP_CONNECTIONS", DEFAULT_CONNECTIONS, 1, MOST_CONNECTIONS);
}

bool fetchInParallel(bool* lastNameSkipped) {
  *lastNameSkipped = false;
  int connections = ftpConnectionCount();
  std::size_t count = 0;
  nameListRewind();
  while (nameListNext() != nullptr) ++count;
  if (connections < 2 || count < 2) return false;
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  // A passive reply names an IPv4 port: a server reached over IPv6 keeps the
  // one-at-a-time dialogue and its extended passive mode.
  if (!peerAddress(controlSocket, &peer, &peerLength) || peer.ss_family != AF_INET) return false;
  if (static_cast<std::size_t>(connections) > count) connections = static_cast<int>(count);

  entries = new const char*[count];
  nameListRewind();
  for (std::size_t i = 0; i < count; ++i) entries[i] = nameListNext();
  entryCount = count;
  nextEntry.store(0);

  auto* workers = new Worker[static_cast<std::size_t>(connections)];
  auto* starts = new LoginStart[static_cast<std::size_t>(connections)];
  workers[0].control.store(controlSocket);
  workers[0].login.store(LOGIN_WORKING);
  workers[0].own = true;
  workers[0].loggedIn = true;
  for (int i = 1; i < connections; ++i) {
    starts[i] = LoginStart{&workers[i], peer, peerLength};
    workers[i].started = startThread(&workers[i].thread, loginMain, &starts[i], WORKER_STACK_SIZE);
  }
  // The run's own connection works on the main thread meanwhile.
  workerMain(&workers[0]);
  cancelLogins(workers, connections);
  for (int i = 1; i < connections; ++i) {
    if (!workers[i].started) continue;
    joinThread(workers[i].thread);
    if (workers[i].control.load() >= 0) closeSocket(workers[i].control.load());
  }
  // Names no connection could take (the run's own broke) are failed files.
  for (std::size_t index = nextEntry.load(); index < count; ++index) {
    double startedAt = monotonicPrecise();
    char shown[4 * LOCAL_NAME_SIZE + 1];
    char message[WORKER_TEXT_SIZE];
    const char* name = entries[index] + 1;
    formatText(message, sizeof message, "Error: no connection left to fetch %s",
               visibleText(name, shown, sizeof shown));
    failCollectedFile(name, message, Outcome::Cut, 0, -1, startedAt);
  }
  if (workers[0].broken) fatalError(Outcome::Cut, "Error: no response from server on send");
  *lastNameSkipped = lastSkipped.load();
  delete[] starts;
  delete[] workers;
  delete[] entries;
  entries = nullptr;
  return true;
}
