// The openings of the dialogues that many scripted-peer tests play the same
// way, so that each test scripts only what it is about.
//
// Example:
//   ScriptedPeer peer;
//   scriptFtpLogin(peer).expectLine("CWD /\r\n").send("250 here\r\n");
//   ...
//   EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /\r\n"}));
#pragma once

#include <string>
#include <vector>

#include "peer.h"

// An FTP server's greeting, the anonymous login (user anonymous, password
// pcguest@) and stream mode; the next command is the first PASV.
inline ScriptedPeer& scriptFtpAnonymousLogin(ScriptedPeer& peer) {
  return peer.send("220 ready\r\n")
      .expectLine("user anonymous\r\n")
      .send("331 password\r\n")
      .expectLine("pass pcguest@\r\n")
      .send("230 in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
}

// A PASV answered with a fresh data listener, up to the data connection the
// client opens at once.
inline ScriptedPeer& scriptFtpPassive(ScriptedPeer& peer) {
  return peer.openDataListener()
      .expectLine("pasv\r\n")
      .send("227 Entering Passive Mode ({PASV})\r\n")
      .dataAccept();
}

// That login and the first PASV; the caller goes on from there.
inline ScriptedPeer& scriptFtpLogin(ScriptedPeer& peer) { return scriptFtpPassive(scriptFtpAnonymousLogin(peer)); }

// After the first PASV, the run of ftp://HOST/pub/x.bin up to its data: CWD
// /pub/, CWD x.bin refused (no directory), TYPE I, and RETR answered with
// 150; the data connection's bytes come next.
inline ScriptedPeer& scriptFtpPubFileUpToData(ScriptedPeer& peer) {
  return peer.expectLine("CWD /pub/\r\n")
      .send("250 ok\r\n")
      .expectLine("CWD x.bin\r\n")
      .send("550 not a directory\r\n")
      .expectLine("TYPE I\r\n")
      .send("200 type set\r\n")
      .expectLine("RETR x.bin\r\n")
      .send("150 opening\r\n");
}

// A wildcard run's dialogue up to its listing: the login, CWD /, and LIST
// answered with listing on the data connection and 226; the next command is
// the client's TYPE.
inline ScriptedPeer& scriptFtpWildcardListing(ScriptedPeer& peer, const std::string& listing) {
  return scriptFtpLogin(peer)
      .expectLine("CWD /\r\n")
      .send("250 here\r\n")
      .expectLine("LIST\r\n")
      .send("150 listing\r\n")
      .dataSend(listing)
      .dataClose()
      .send("226 done\r\n");
}

// The commands the client sends up to the first data connection.
inline const std::vector<std::string> FTP_LOGIN_LINES = {"user anonymous\r\n", "pass pcguest@\r\n", "mode s\r\n",
                                                         "pasv\r\n"};

// first, then more.
inline std::vector<std::string> concatLines(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
