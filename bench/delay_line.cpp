// A delay line between two TUN devices: every packet read from one is
// written to the other after a fixed one-way delay, optionally serialised
// at a rate first (a FIFO queue of bounded size in front of a link of that
// many bits a second; a packet that finds the queue full is dropped, as a
// router would). bench/run creates the devices through this program, moves
// one of them into a network namespace of its own and routes the clients'
// traffic through it, so every exchange costs a real round trip with real
// TCP behaviour (slow start, Nagle, delayed acknowledgements).
//
//     bench_delay_line HOSTDEV NSDEV ONE_WAY_MICROSECONDS [RATE_BITS_PER_SECOND [QUEUE_BYTES]]
//
// It prints "ready" once both devices exist and forwards until SIGTERM or
// SIGINT; at the end it prints the packets and bytes moved and dropped per
// direction. The devices vanish with the process (they are not persistent).

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

std::int64_t nowNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool parseNumber(const char* text, std::int64_t& out) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) return false;
  out = value;
  return true;
}

int openTun(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::size_t length = std::strlen(name);
  if (length >= sizeof request.ifr_name) {
    close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(request.ifr_name, name, length);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

struct Packet {
  std::int64_t due;
  std::vector<unsigned char> bytes;
};

// One direction: packets read from `from`, held, written to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Packet> queue;
  std::int64_t queuedBytes = 0;  // bytes not yet serialised onto the link
  std::int64_t linkFreeAt = 0;   // when the link finishes the last packet taken
  std::uint64_t packets = 0, bytes = 0, dropped = 0;
};

constexpr std::size_t kMaxPacket = 65536;
constexpr int kReadsPerWake = 64;
// Without a rate the queue is bounded only against runaway memory.
constexpr std::int64_t kUnlimitedQueueBytes = 256LL * 1024 * 1024;

void readSome(Direction& d, std::int64_t delay, std::int64_t rate, std::int64_t queueLimit,
              std::vector<unsigned char>& buffer) {
  for (int i = 0; i < kReadsPerWake; ++i) {
    ssize_t n = read(d.from, buffer.data(), buffer.size());
    if (n <= 0) return;
    std::int64_t now = nowNanoseconds();
    std::int64_t depart = now;
    if (rate > 0) {
      // Bytes still waiting for the link: those whose serialisation ends after now.
      std::int64_t backlog = d.linkFreeAt > now ? (d.linkFreeAt - now) * rate / 8 / 1000000000 : 0;
      if (backlog + n > queueLimit) {
        ++d.dropped;
        continue;
      }
      std::int64_t start = d.linkFreeAt > now ? d.linkFreeAt : now;
      depart = start + static_cast<std::int64_t>(n) * 8 * 1000000000 / rate;
      d.linkFreeAt = depart;
    } else if (d.queuedBytes + n > queueLimit) {
      ++d.dropped;
      continue;
    }
    Packet p;
    p.due = depart + delay;
    p.bytes.assign(buffer.begin(), buffer.begin() + n);
    d.queuedBytes += n;
    d.queue.push_back(std::move(p));
  }
}

void writeDue(Direction& d, std::int64_t now) {
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Packet& p = d.queue.front();
    ssize_t n = write(d.to, p.bytes.data(), p.bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;  // retried on the next wake
    if (n >= 0) {
      ++d.packets;
      d.bytes += p.bytes.size();
    } else {
      ++d.dropped;
    }
    d.queuedBytes -= static_cast<std::int64_t>(p.bytes.size());
    d.queue.pop_front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t delayMicros = 0, rate = 0, queueLimit = 0;
  if (argc < 4 || argc > 6 || !parseNumber(argv[3], delayMicros) || (argc > 4 && !parseNumber(argv[4], rate)) ||
      (argc > 5 && !parseNumber(argv[5], queueLimit))) {
    std::fprintf(stderr,
                 "usage: %s HOSTDEV NSDEV ONE_WAY_MICROSECONDS [RATE_BITS_PER_SECOND [QUEUE_BYTES]]\n",
                 argv[0]);
    return 2;
  }
  if (queueLimit == 0) {
    // A queue of 100 ms at the rate (at least 64 KiB), or the memory bound.
    queueLimit = rate > 0 ? rate / 8 / 10 : kUnlimitedQueueBytes;
    if (queueLimit < 65536) queueLimit = 65536;
  }
  int host = openTun(argv[1]);
  if (host < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  int ns = openTun(argv[2]);
  if (ns < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], std::strerror(errno));
    close(host);
    return 1;
  }
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // The line goes with the bench that started it, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0UL, 0UL, 0UL);
  if (getppid() == 1) stopRequested = 1;
  // The wake-ups must come when the packets are due, not up to 50 us later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::printf("ready\n");
  std::fflush(stdout);

  const std::int64_t delay = delayMicros * 1000;
  Direction toNs, toHost;
  toNs.from = host;
  toNs.to = ns;
  toHost.from = ns;
  toHost.to = host;
  std::vector<unsigned char> buffer(kMaxPacket);
  while (!stopRequested) {
    std::int64_t now = nowNanoseconds();
    writeDue(toNs, now);
    writeDue(toHost, now);
    std::int64_t next = -1;
    for (Direction* d : {&toNs, &toHost})
      if (!d->queue.empty() && (next < 0 || d->queue.front().due < next)) next = d->queue.front().due;
    // At most a second asleep, so a stop request is seen even when idle.
    std::int64_t wait = next < 0 ? 1000000000 : next - now;
    if (wait < 0) wait = 0;
    if (wait > 1000000000) wait = 1000000000;
    timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    pollfd fds[2] = {{host, POLLIN, 0}, {ns, POLLIN, 0}};
    int ready = ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("ppoll");
      break;
    }
    if (fds[0].revents & POLLIN) readSome(toNs, delay, rate, queueLimit, buffer);
    if (fds[1].revents & POLLIN) readSome(toHost, delay, rate, queueLimit, buffer);
  }
  std::printf("to-namespace packets=%llu bytes=%llu dropped=%llu\n", static_cast<unsigned long long>(toNs.packets),
              static_cast<unsigned long long>(toNs.bytes), static_cast<unsigned long long>(toNs.dropped));
  std::printf("to-host packets=%llu bytes=%llu dropped=%llu\n", static_cast<unsigned long long>(toHost.packets),
              static_cast<unsigned long long>(toHost.bytes), static_cast<unsigned long long>(toHost.dropped));
  std::fflush(stdout);
  close(host);
  close(ns);
  return 0;
}
