// TLS on a connected socket: the handshake, the check of the server's
// certificate (against the system's trust store, plus the CA file named by
// CORVANE_CA_FILE, and against the host of the URL), and the reads and
// writes that receive.cpp and send.cpp route through here for such a
// socket. Nothing here turns the check off.
//
// The sessions sit in a small table keyed by descriptor, like the receive
// buffers: the descriptor word is atomic, so a lookup from any thread needs
// no lock; a session is only used by the thread that reads its socket.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"

namespace {

struct TlsSlot {
  std::atomic<int> owner{-1};
  SSL* session = nullptr;
};

constexpr std::size_t TLS_SLOT_COUNT = 4;
// Room for the longest host a URL can hold.
constexpr std::size_t TLS_HOST_SIZE = 1100;

}  // namespace

static TlsSlot tlsSlots[TLS_SLOT_COUNT];
// How many slots are in use: plain sockets skip the table while it is 0.
static std::atomic<int> tlsInUse{0};

static TlsSlot* findTlsSlot(int socket) {
  if (socket < 0 || tlsInUse.load(std::memory_order_acquire) == 0) return nullptr;
  for (TlsSlot& slot : tlsSlots) {
    if (slot.owner.load(std::memory_order_acquire) == socket) return &slot;
  }
  return nullptr;
}

bool socketUsesTls(int socket) { return findTlsSlot(socket) != nullptr; }

// The host as a certificate names it: a bracketed literal without its
// brackets (and zone), a dotted address as it is. *isAddress: it is an IP
// address, checked against the certificate's addresses and sent no name.
static bool certificateHost(const char* host, char* out, std::size_t outSize, bool* isAddress) {
  std::size_t length = std::strlen(host);
  if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
    if (!copyTextPart(out, outSize, host + 1, length - 2)) return false;
    char* zone = std::strchr(out, '%');
    if (zone != nullptr) *zone = '\0';
  } else if (!copyText(out, outSize, host)) {
    return false;
  }
  unsigned char bytes[sizeof(in6_addr)];
  *isAddress = inet_pton(AF_INET6, out, bytes) == 1 || inet_pton(AF_INET, out, bytes) == 1;
  return true;
}

// What a failed certificate check is called on the console.
static void describeVerifyFailure(long result, const char* host, char* reason, std::size_t reasonSize) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      formatText(reason, reasonSize, "Error: TLS certificate of %s has expired", host);
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      formatText(reason, reasonSize, "Error: TLS certificate of %s is not yet valid", host);
      return;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      formatText(reason, reasonSize, "Error: TLS certificate of %s is from an unknown issuer", host);
      return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      formatText(reason, reasonSize, "Error: TLS certificate does not name %s (name mismatch)", host);
      return;
    default:
      formatText(reason, reasonSize, "Error: TLS certificate of %s refused: %s", host,
                 X509_verify_cert_error_string(result));
      return;
  }
}

// The context every session of the run is made from, built once: peers are
// verified, the trust store is the system's plus CORVANE_CA_FILE.
static SSL_CTX* clientContext(char* reason, std::size_t reasonSize) {
  static SSL_CTX* context = nullptr;
  if (context != nullptr) return context;
  SSL_CTX* made = SSL_CTX_new(TLS_client_method());
  if (made == nullptr) {
    copyText(reason, reasonSize, "Error: TLS could not be set up");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
  SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
  // A read that meets a handshake message (a session ticket) goes on to
  // the data behind it instead of reporting "try again".
  SSL_CTX_set_mode(made, SSL_MODE_AUTO_RETRY);
  // The system's trust store: its directory of hashed names, where a CA is
  // read only when a chain asks for it, instead of parsing the whole bundle
  // file on every run; the bundle file where there is no such directory.
  struct stat directory {};
  const char* directoryName = std::getenv(X509_get_default_cert_dir_env());
  if (directoryName == nullptr || directoryName[0] == '\0') directoryName = X509_get_default_cert_dir();
  if (stat(directoryName, &directory) == 0 && S_ISDIR(directory.st_mode)) {
    SSL_CTX_set_default_verify_dir(made);
  } else {
    SSL_CTX_set_default_verify_file(made);
  }
  const char* extra = std::getenv("CORVANE_CA_FILE");
  if (extra != nullptr && extra[0] != '\0' && SSL_CTX_load_verify_locations(made, extra, nullptr) != 1) {
    formatText(reason, reasonSize, "Error: TLS CA file %s could not be read", extra);
    SSL_CTX_free(made);
    return nullptr;
  }
  context = made;
  return context;
}

bool startTls(int socket, const char* host, char* reason, std::size_t reasonSize) {
  if (reasonSize > 0) reason[0] = '\0';
  if (socket < 0 || host == nullptr) return false;
  SSL_CTX* context = clientContext(reason, reasonSize);
  if (context == nullptr) return false;
  // The host as the reasons show it: a server may have named it (a
  // redirect), so its control bytes are shown in visible form.
  char shown[4 * TLS_HOST_SIZE];
  visibleName(host, shown, sizeof shown);
  char name[TLS_HOST_SIZE];
  bool isAddress = false;
  if (!certificateHost(host, name, sizeof name, &isAddress)) {
    formatText(reason, reasonSize, "Error: TLS certificate does not name %s (name mismatch)", shown);
    return false;
  }
  TlsSlot* slot = nullptr;
  for (TlsSlot& candidate : tlsSlots) {
    int expected = -1;
    if (candidate.owner.compare_exchange_strong(expected, socket, std::memory_order_acq_rel)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) {
    copyText(reason, reasonSize, "Error: TLS could not be set up");
    return false;
  }
  SSL* session = SSL_new(context);
  bool named = session != nullptr && SSL_set_fd(session, socket) == 1;
  if (named && isAddress) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name) == 1;
  } else if (named) {
    // The name is sent (so a server of many sites picks this one) and the
    // certificate must carry it; no partial wildcard like "f*.example".
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(session, name) == 1 && SSL_set1_host(session, name) == 1;
  }
  if (!named) {
    if (session != nullptr) SSL_free(session);
    slot->owner.store(-1, std::memory_order_release);
    copyText(reason, reasonSize, "Error: TLS could not be set up");
    return false;
  }
  int shaken = 0;
  for (;;) {
    ERR_clear_error();
    shaken = SSL_connect(session);
    if (shaken == 1) break;
    int error = SSL_get_error(session, shaken);
    // A signal that interrupts the handshake leaves it to go on.
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) ||
        (error == SSL_ERROR_SYSCALL && errno == EINTR)) {
      continue;
    }
    break;
  }
  if (shaken != 1) {
    long verified = SSL_get_verify_result(session);
    if (verified != X509_V_OK) {
      describeVerifyFailure(verified, shown, reason, reasonSize);
    } else {
      formatText(reason, reasonSize, "Error: TLS handshake with %s failed (no TLS server on that port?)", shown);
    }
    SSL_free(session);
    slot->owner.store(-1, std::memory_order_release);
    return false;
  }
  slot->session = session;
  tlsInUse.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

long tlsReceive(int socket, char* into, std::size_t maximum) {
  TlsSlot* slot = findTlsSlot(socket);
  if (slot == nullptr || slot->session == nullptr) return -1;
  int want = maximum > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(maximum);
  for (;;) {
    ERR_clear_error();
    int count = SSL_read(slot->session, into, want);
    if (count > 0) return count;
    int error = SSL_get_error(slot->session, count);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
    if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    // An end without the closing message may be a cut: a failed receive,
    // as a reset would be, never an orderly end.
    return -1;
  }
}

long tlsSend(int socket, const char* bytes, std::size_t length) {
  TlsSlot* slot = findTlsSlot(socket);
  if (slot == nullptr || slot->session == nullptr) return -1;
  if (length == 0) return 0;
  int want = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
  for (;;) {
    ERR_clear_error();
    int count = SSL_write(slot->session, bytes, want);
    if (count > 0) return count;
    int error = SSL_get_error(slot->session, count);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
    if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return -1;
  }
}

bool tlsPending(int socket) {
  TlsSlot* slot = findTlsSlot(socket);
  return slot != nullptr && slot->session != nullptr && SSL_has_pending(slot->session) == 1;
}

void releaseTls(int socket) {
  TlsSlot* slot = findTlsSlot(socket);
  if (slot == nullptr) return;
  SSL* session = slot->session;
  // A slot without a session is one whose handshake has not finished: it
  // was never counted in use.
  if (session == nullptr) return;
  slot->session = nullptr;
  slot->owner.store(-1, std::memory_order_release);
  tlsInUse.fetch_sub(1, std::memory_order_acq_rel);
  // The closing message is sent when the peer can still take it; the
  // session is freed either way.
  SSL_shutdown(session);
  SSL_free(session);
}
