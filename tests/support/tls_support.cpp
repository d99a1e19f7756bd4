// Test certificates made with OpenSSL's library (EC P-256 keys, SHA-256
// signatures) and the TLS terminator.
#include "tls_support.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Makes X.509 test certificates and keys as PEM files, and runs a thread that takes TLS off
// loopback connections and passes the plain bytes to a backend. makeTestCertificates creates two
// CAs and has writeServer issue and store the server certificates through makeCertificate. The
// terminator is separate: start fills context_, listener_ and port_ before it launches run, and
// run hands accepted sockets to serveOne one after the other. The atomics stopping_ and served_
// carry state between the threads after that.
constexpr long DAY = 24L * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from OpenSSL's config syntax and appends it to cert. The values hash and
// keyid are worked out from the subject and issuer in the context, so the subject's public key and
// the issuer's key identifier must be set before the call. X509_add_ext stores a copy, which is
// why the extension is freed here in either case.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for key, valid from fromDays to untilDays (relative to
// now), issued by issuer (itself when issuer is null). names: the
// subjectAltName of a server certificate; null for a CA.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long fromDays,
                     long untilDays, const char* names) {
  // Numbers run on across calls, so certificates made in one process carry different serials. The
  // counter has no lock, so calls must not run in parallel.
  static long serial = 1;
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Offsets are seconds from now: the expired certificate's -2 and -1 days become -172800 and
  // -86400, a window that closed a day ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * DAY);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), untilDays * DAY);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  // A CA is its own signer, so its subject name has to be set before this point; otherwise the
  // issuer name would be copied empty.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (names == nullptr) {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, names) &&
         addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the fields and extensions set above. Without
  // an issuerKey the certificate is signed with its own key.
  if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool writeCertificate(const std::string& path, X509* cert) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = PEM_write_X509(file, cert) == 1;
  return std::fclose(file) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Servers that drop their rights still read it.
  fchmod(fileno(file), 0644);
  return std::fclose(file) == 0 && ok;
}

// A server certificate with its own key, written as NAME.pem and NAME.key.
bool writeServer(const std::string& dir, const std::string& name, X509* issuer, EVP_PKEY* issuerKey, long fromDays,
                 long untilDays, const char* names, CertificateFiles* out) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return false;
  Cert cert = makeCertificate(key.get(), "localhost", issuer, issuerKey, fromDays, untilDays, names);
  if (!cert) return false;
  out->cert = dir + "/" + name + ".pem";
  out->key = dir + "/" + name + ".key";
  return writeCertificate(out->cert, cert.get()) && writeKey(out->key, key.get());
}

constexpr const char* GOOD_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";

}  // namespace

bool makeTestCertificates(const std::string& dir, TestCertificates* out) {
  Key caKey(EVP_EC_gen("P-256"));
  Key strangerKey(EVP_EC_gen("P-256"));
  if (!caKey || !strangerKey) return false;
  Cert ca = makeCertificate(caKey.get(), "corvane test CA", nullptr, nullptr, -2, 30, nullptr);
  // The second CA has the same name but another key, so the stranger certificate names an issuer
  // that looks like ca.pem and yet fails the signature check against it. This CA is not written to
  // a file.
  Cert strangerCa = makeCertificate(strangerKey.get(), "corvane test CA", nullptr, nullptr, -2, 30, nullptr);
  if (!ca || !strangerCa) return false;
  out->caFile = dir + "/ca.pem";
  return writeCertificate(out->caFile, ca.get()) &&
         writeServer(dir, "good", ca.get(), caKey.get(), -1, 30, GOOD_NAMES, &out->good) &&
         writeServer(dir, "expired", ca.get(), caKey.get(), -2, -1, GOOD_NAMES, &out->expired) &&
         writeServer(dir, "wrongname", ca.get(), caKey.get(), -1, 30, "DNS:elsewhere.invalid", &out->wrongName) &&
         writeServer(dir, "stranger", strangerCa.get(), strangerKey.get(), -1, 30, GOOD_NAMES, &out->stranger);
}

// ---- the terminator ------------------------------------------------------

TlsTerminator::TlsTerminator(CertificateFiles certificate, int backendPort)
    : certificate_(std::move(certificate)), backendPort_(backendPort) {}

TlsTerminator::~TlsTerminator() {
  // The order matters: run uses the listener and the context until it sees stopping_, so both may
  // go only after the join. A start that failed early leaves no thread to join and some handles
  // unset, hence the tests.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

bool TlsTerminator::start() {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return false;
  // Stored before the files are loaded, so the destructor frees it when a later step fails.
  context_ = context;
  if (SSL_CTX_use_certificate_chain_file(context, certificate_.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificate_.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return false;
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, since run reads listener_ and context_ without a lock. Clients that connect
  // before the first accept wait in the listen queue.
  thread_ = std::thread([this] { run(); });
  return true;
}

void TlsTerminator::run() {
  // A failed handshake uses up one of the 16 turns as well; a poll timeout does not. The 100 ms
  // poll lets stopping_ be noticed between connections.
  for (int count = 0; count < 16 && !stopping_;) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, 100) != 1) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    count++;
    serveOne(client);
    close(client);
    // Raised after the relay has ended, so a connection still open is not in the count.
    served_++;
  }
}

// Relays one connection. The sockets stay blocking; poll decides which side
// has something, and SSL_pending covers bytes the TLS layer already holds.
void TlsTerminator::serveOne(int client) {
  // Bounds each receive on the client to 10 s, so a peer that connects and stays silent cannot
  // hold SSL_accept for good.
  timeval limit{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* session = SSL_new(static_cast<SSL_CTX*>(context_));
  if (session == nullptr) return;
  SSL_set_fd(session, client);
  if (SSL_accept(session) != 1) {
    SSL_free(session);
    return;
  }
  int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(backendPort_));
  if (backend < 0 || connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (backend >= 0) close(backend);
    SSL_free(session);
    return;
  }
  char buffer[16384];
  bool open = true;
  // At most 60 s of silence on both sides ends the relay.
  for (int idle = 0; open && !stopping_ && idle < 600;) {
    pollfd entries[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    // Bytes the TLS layer has already taken from the socket no longer show up in poll, so they are
    // read without waiting. The revents then stay 0 and the backend has its turn in a later round.
    int ready = SSL_pending(session) > 0 ? 1 : poll(entries, 2, 100);
    if (ready <= 0) {
      idle++;
      continue;
    }
    idle = 0;
    if (SSL_pending(session) > 0 || (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      int count = SSL_read(session, buffer, sizeof buffer);
      if (count <= 0) break;
      if (send(backend, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) break;
    }
    if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t count = recv(backend, buffer, sizeof buffer, 0);
      if (count <= 0) {
        open = false;
      } else if (SSL_write(session, buffer, static_cast<int>(count)) != count) {
        break;
      }
    }
  }
  // Sends the TLS close notice to the client. SSL_free does not close the client's descriptor,
  // which run does afterwards.
  SSL_shutdown(session);
  SSL_free(session);
  close(backend);
}
