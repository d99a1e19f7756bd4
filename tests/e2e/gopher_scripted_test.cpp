// End-to-end tests of the gopher client against scripted peers: the request
// built from the URL's path, the end-marker rule, the line-by-line append to
// the local file, and a reply that ends without a marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using Lines = std::vector<std::string>;

using consoleTexts::fatal;
using consoleTexts::quietEnding;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;

// The path is appended straight after the port, so it must bring its own leading slash. Escapes
// such as %09 pass through unchanged and are left for the client to decode.
std::string gopherUrl(const ScriptedPeer& peer, const std::string& path) {
  return "gopher://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// Two lines here come close to the end marker but must survive: ".ab\n" and "..\r\n" both start
// with a dot yet are four bytes long, while the marker ".\r\n" is three.
const std::string MENU =
    "iWelcome\t\terror.host\t1\r\n"
    "0About this server\t/about.txt\t127.0.0.1\t70\r\n"
    ".ab\n"
    "..\r\n"
    "1Docs\t/docs\t127.0.0.1\t70\r\n";

TEST(GopherMenu, EmptySelectorSavesMenuUpToEndMarkerInGopherTxt) {
  ScriptedPeer peer;
  // Whatever follows the end marker is neither shown nor saved.
  peer.expectBytes("\n\r").send(MENU + ".\r\nafter the end\r\n").close();
  peer.start();
  RunResult result = runCorvaneWith({gopherUrl(peer, "/")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(listFiles(result.dir), Lines{"gopher.txt"});
  EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(MENU));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + MENU));
  EXPECT_EQ(result.status, 0);
}

// ".x\n" has the three bytes and leading dot of ".\r\n", so it ends the menu although its second
// character is no CR. The proper marker further on comes too late: "not saved" must be missing
// from both file and console.
TEST(GopherMenu, DotLetterLfIsAlreadyTheEnd) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send("iline one\r\n.x\nnot saved\r\n.\r\n").close();
  peer.start();
  // "/1" holds a type character and nothing more, so the selector is empty and the request is LF
  // CR, as for "/". A selector that isn't empty ends in CR LF instead.
  RunResult result = runCorvaneWith({gopherUrl(peer, "/1"), "menu.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(listFiles(result.dir), Lines{"menu.txt"});
  EXPECT_EQ(readFile(result.dir + "/menu.txt"), textMode("iline one\r\n"));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + "iline one\r\n"));
  EXPECT_EQ(result.status, 0);
}

TEST(GopherMenu, TwoRunsAppendBothRepliesWhateverTheOptions) {
  // Declared outside the loop so that the second run finds the file left by the first.
  TempDir dir;
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    ScriptedPeer peer;
    peer.expectBytes("\n\r").send(std::string("i") + run + " reply\r\n.\r\n").close();
    peer.start();
    RunOptions options;
    options.dir = dir.path;
    // -o does not make the gopher client replace the file.
    options.args = {"-q", "-o", gopherUrl(peer, "/")};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{"\n\r"});
    EXPECT_EQ(visible(result.console), visible(quietEnding()));
    EXPECT_EQ(result.status, 0);
  }
  // Checked once both runs are over: the replies stand in run order, with no end marker between
  // them.
  EXPECT_EQ(readFile(dir.path + "/gopher.txt"), textMode("ifirst reply\r\nisecond reply\r\n"));
}

TEST(GopherSelector, PathAfterTypeCharacterIsSentWithCrLf) {
  struct Case {
    const char* path;
    const char* request;
  };
  // The type character is dropped and the rest becomes the request: "/0/docs/readme.txt" asks for
  // "/docs/readme.txt". In the type 7 case %09 is decoded to the tab that separates selector and
  // search words.
  for (const Case& c : {Case{"/0/docs/readme.txt", "/docs/readme.txt\r\n"}, Case{"/1/docs", "/docs\r\n"},
                        Case{"/7/find%09word", "/find\tword\r\n"}}) {
    SCOPED_TRACE(c.path);
    ScriptedPeer peer;
    peer.expectBytes(c.request).send("Some text\r\nof a document\r\n.\r\n").close();
    peer.start();
    RunResult result = runCorvaneWith({gopherUrl(peer, c.path), "doc.txt"});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{c.request});
    EXPECT_EQ(readFile(result.dir + "/doc.txt"), textMode("Some text\r\nof a document\r\n"));
    EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + "Some text\r\nof a document\r\n"));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(GopherReply, CloseWithoutMarkerKeepsEveryLineAndLongLinesWhole) {
  // The second line starts with a dot but runs to 5003 bytes, so it must not count as a marker
  // even if it is read in pieces. The last line has no LF, and nothing may be added to it.
  const std::string reply = std::string(6000, 'g') + "\r\n" + "." + std::string(5000, 'h') + "\r\nlast without LF";
  ScriptedPeer peer;
  peer.expectBytes("/doc\r\n").send(reply).close();
  peer.start();
  RunResult result = runCorvaneWith({gopherUrl(peer, "/0/doc")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(reply));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + reply));
  EXPECT_EQ(result.status, 0);
}

// Decoded, %0d%0a would end the request line after "/a" and send "other" as a line of its own.
TEST(GopherSelector, EscapedLineBreakIsRefusedBeforeSending) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({gopherUrl(peer, "/0/a%0d%0aother")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible(fatal("Error: Line break in URL")));
  EXPECT_EQ(result.status, 2);
}

// Items whose content is no text are read to the orderly close byte for
// byte: a short line that starts with "." (or is "." alone) ends nothing, no
// line end changes, and a reset before the close is a cut (status 2).
TEST(GopherBinary, ReadToTheCloseByteForByte) {
  std::string payload;
  // 37 is odd, so the sequence runs through all 256 byte values before it repeats, NUL, CR and LF
  // among them.
  for (int i = 0; i < 10259; ++i) payload += static_cast<char>((i * 37 + 11) % 256);
  // Nine bytes replace eight, so the payload grows to 10260. They hold both forms that end a text
  // reply, ".\r\n" and ".x\n", each at the start of a line.
  payload.replace(100, 8, "\r\n.\r\n.x\n\n");
  payload.replace(5000, 4, "\n.\r\n");
  for (const char* type : {"9", "5", "4", "6", "g", "I", "s", ";", "d"}) {
    SCOPED_TRACE(type);
    ScriptedPeer peer;
    peer.expectLine("/file.bin\r\n").send(payload).close();
    peer.start();
    RunResult result = runCorvaneWith({"-q", gopherUrl(peer, std::string("/") + type + "/file.bin"), "out.bin"});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 0) << visible(result.console);
    // Compared without textMode, since not one byte may change. EXPECT_TRUE keeps a mismatch from
    // printing the binary data; only the size is shown.
    EXPECT_TRUE(readFile(result.dir + "/out.bin") == payload) << readFile(result.dir + "/out.bin").size();
  }
  ScriptedPeer cut;
  // The pause gives the client time to read the 4000 bytes, because a reset can discard data still
  // waiting to be read. The marker at offset 102 lies inside this part, so stopping there would
  // leave the file short.
  cut.expectLine("/file.bin\r\n").send(payload.substr(0, 4000)).pause(100).reset();
  cut.start();
  RunResult result = runCorvaneWith({"-q", gopherUrl(cut, "/9/file.bin"), "out.bin"});
  cut.finish();
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_TRUE(readFile(result.dir + "/out.bin") == payload.substr(0, 4000));
}

}  // namespace
