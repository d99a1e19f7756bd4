// TLS for tests: a certificate authority and server certificates made by
// the test with OpenSSL (a good one, an expired one, one for another name,
// one from an issuer the client is not told of), and a small TLS terminator
// that puts TLS in front of a plain loopback server.
//
// Example:
//   TempDir dir;
//   TestCertificates certificates;
//   ASSERT_TRUE(makeTestCertificates(dir.path, &certificates));
//   // server: certificates.good.cert / certificates.good.key
//   // client: CORVANE_CA_FILE=certificates.caFile
//   TlsTerminator front(certificates.good, plainServerPort);
//   ASSERT_TRUE(front.start());
//   ... "nntps://localhost:" + std::to_string(front.port()) ...
#pragma once

#include <atomic>
#include <string>
#include <thread>

// A certificate file and its key file (PEM).
struct CertificateFiles {
  std::string cert;
  std::string key;
};

struct TestCertificates {
  std::string caFile;         // the CA that issued good, expired and wrongName
  CertificateFiles good;      // names localhost, 127.0.0.1 and ::1; valid now
  CertificateFiles expired;   // the same names; its time ended yesterday
  CertificateFiles wrongName; // names elsewhere.invalid only
  CertificateFiles stranger;  // the good names, from a CA the client does not know
};

// Writes the CA and the four server certificates (with keys) into dir.
bool makeTestCertificates(const std::string& dir, TestCertificates* out);

// Listens on 127.0.0.1 (port 0); for each connection (one at a time, at
// most 16) it does the TLS handshake with the given certificate, connects
// to 127.0.0.1:backendPort and relays bytes both ways until either side
// closes. Every wait is bounded; the destructor stops it.
class TlsTerminator {
 public:
  TlsTerminator(CertificateFiles certificate, int backendPort);
  ~TlsTerminator();
  TlsTerminator(const TlsTerminator&) = delete;
  TlsTerminator& operator=(const TlsTerminator&) = delete;

  // Binds, loads the certificate and starts the thread; false on failure.
  bool start();
  int port() const { return port_; }
  int connectionsServed() const { return served_; }

 private:
  void run();
  void serveOne(int client);

  CertificateFiles certificate_;
  int backendPort_;
  int listener_ = -1;
  int port_ = 0;
  void* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> served_{0};
};
