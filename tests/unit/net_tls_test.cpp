// The socket layer over TLS: the same line, block and raw readers, the wait
// and the send as over a plain socket, through a TLS terminator in front of
// a scripted peer; a refused handshake leaves a plain socket and frees its
// TLS slot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness.h"
#include "net/net.h"
#include "peer.h"
#include "tls_support.h"

namespace {

std::string blockBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// The TLS context is made once per process, with the CA file named at the
// first handshake: this is the only test of the program that makes one.
TEST(NetTls, ReadersAndSendWorkAsOverAPlainSocket) {
  TempDir dir;
  TestCertificates files;
  ASSERT_TRUE(makeTestCertificates(dir.path, &files));
  std::string block = blockBytes(300000);
  ScriptedPeer peer;
  peer.send("first line\r\nsecond\r\n" + block).expectLine("hello\r\n").send("bye\r\n").waitForClose();
  peer.start();
  TlsTerminator front(files.good, peer.port());
  ASSERT_TRUE(front.start());

  setenv("CORVANE_CA_FILE", files.caFile.c_str(), 1);
  int socket = connectToHost("127.0.0.1", front.port());
  ASSERT_GE(socket, 0);
  EXPECT_FALSE(socketUsesTls(socket));
  char reason[256];
  ASSERT_TRUE(startTls(socket, "127.0.0.1", reason, sizeof reason)) << reason;
  EXPECT_TRUE(socketUsesTls(socket));

  char line[64];
  EXPECT_EQ(receiveLine(socket, line, sizeof line), 1);
  EXPECT_STREQ(line, "first line\r\n");
  // The rest of the first record is buffered (or still in the TLS layer).
  EXPECT_EQ(waitReadable(socket, 1), 1);
  EXPECT_EQ(receiveLine(socket, line, sizeof line), 1);
  EXPECT_STREQ(line, "second\r\n");
  std::string got;
  std::vector<char> piece(5000);
  for (int reads = 0; got.size() < block.size() && reads < 1000; reads++) {
    long count = got.size() % 2 == 0 ? receiveRaw(socket, piece.data(), piece.size())
                                     : receiveBlock(socket, piece.data(), piece.size() - 1);
    ASSERT_GT(count, 0);
    got.append(piece.data(), static_cast<std::size_t>(count));
  }
  EXPECT_TRUE(got == block) << "the block differs after " << got.size() << " bytes";
  EXPECT_EQ(sendText(socket, "hello\r\n"), 7);
  EXPECT_EQ(receiveLine(socket, line, sizeof line), 1);
  EXPECT_STREQ(line, "bye\r\n");
  closeSocket(socket);
  EXPECT_FALSE(socketUsesTls(socket));
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), std::vector<std::string>{"hello\r\n"});

  // Refused handshakes (more of them than there are TLS slots) each leave a
  // plain socket behind and give their slot back: a good one still works.
  ScriptedPeer quiet;
  quiet.noInitialAccept();
  quiet.start();
  TlsTerminator wrong(files.wrongName, quiet.port());
  ASSERT_TRUE(wrong.start());
  for (int attempt = 0; attempt < 6; attempt++) {
    int refused = connectToHost("127.0.0.1", wrong.port());
    ASSERT_GE(refused, 0);
    EXPECT_FALSE(startTls(refused, "localhost", reason, sizeof reason));
    EXPECT_STREQ(reason, "Error: TLS certificate does not name localhost (name mismatch)");
    EXPECT_FALSE(socketUsesTls(refused));
    closeSocket(refused);
  }
  // A host with a control byte is named in visible form.
  int controlled = connectToHost("127.0.0.1", wrong.port());
  ASSERT_GE(controlled, 0);
  EXPECT_FALSE(startTls(controlled, "local\x1b[2Jhost", reason, sizeof reason));
  EXPECT_STREQ(reason, "Error: TLS certificate does not name local^[[2Jhost (name mismatch)");
  closeSocket(controlled);
  ScriptedPeer again;
  again.send("ok\r\n").waitForClose();
  again.start();
  TlsTerminator good(files.good, again.port());
  ASSERT_TRUE(good.start());
  int last = connectToHost("127.0.0.1", good.port());
  ASSERT_TRUE(startTls(last, "localhost", reason, sizeof reason)) << reason;
  EXPECT_EQ(receiveLine(last, line, sizeof line), 1);
  EXPECT_STREQ(line, "ok\r\n");
  closeSocket(last);
  EXPECT_TRUE(again.finish()) << again.failure();
  quiet.stop();
}

}  // namespace
