// Hostile FTP servers: a peer that closes at each step of the dialogue in
// turn, passive replies with numbers out of range, a line of 1 MiB without
// LF, binary bytes and NULs in data and listings, listing names that point
// outside the working directory, and a data connection that stalls. Every
// run must end on its own with a clear message and status 2 where it failed,
// keep what arrived, and write nothing outside its working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "dialogues.h"
#include "hostile_peers.h"
#include "session/session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using hostile::GuardedRun;
using hostile::Lines;

std::string url(const ScriptedPeer& peer, const std::string& path) {
  return "ftp://127.0.0.1:" + hostile::portText(peer) + path;
}

std::string everyByte(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 7) % 256);
  return bytes;
}

// One step of the dialogue of a single-file retrieval: the line the client
// sends (none for the greeting), the server's answer, and the message of a
// client whose server closes instead of answering it.
struct Step {
  std::string command;
  std::function<void(ScriptedPeer&)> answer;
  std::string missing;
};

const std::string FILE_BYTES = everyByte(3000);

std::vector<Step> retrievalSteps() {
  auto reply = [](const std::string& text) { return [text](ScriptedPeer& p) { p.send(text); }; };
  return {
      {"", reply("220 ready\r\n"), "Error: Problem retrieving header from server"},
      {"user anonymous\r\n", reply("331 password\r\n"), "Error: Problem retrieving header from server"},
      {"pass pcguest@\r\n", reply("230 in\r\n"), "Error: no response from server"},
      {"mode s\r\n", reply("200 stream\r\n"), "Error: no response from server"},
      {"pasv\r\n",
       [](ScriptedPeer& p) { p.send("227 Entering Passive Mode ({PASV})\r\n").dataAccept(); },
       "Error: no response from server"},
      {"CWD /\r\n", reply("250 here\r\n"), "Error: no response from server on CWD"},
      {"CWD file.bin\r\n", reply("550 not a directory\r\n"), "Error: no response from server on CWD"},
      {"TYPE I\r\n", reply("200 binary\r\n"), "Error: no response from server on tupe"},
      {"RETR file.bin\r\n",
       [](ScriptedPeer& p) { p.send("150 sending\r\n").dataSend(FILE_BYTES).dataClose().send("226 done\r\n"); },
       "Error: no response from server on send"},
  };
}

class HostileFtpClose : public ::testing::TestWithParam<int> {};

// The server answers the first `step` lines and closes the connection when
// the next one comes.
TEST_P(HostileFtpClose, ClosingAtEachStepEndsWithItsMessage) {
  int closeAt = GetParam();
  std::vector<Step> steps = retrievalSteps();
  ScriptedPeer peer;
  peer.openDataListener();
  Lines expected;
  for (int i = 0; i < closeAt; ++i) {
    if (!steps[i].command.empty()) {
      peer.expectLine(steps[i].command);
      expected.push_back(steps[i].command);
    }
    steps[i].answer(peer);
  }
  if (!steps[closeAt].command.empty()) {
    peer.expectLine(steps[closeAt].command);
    expected.push_back(steps[closeAt].command);
  }
  // (Closed before the greeting, the client still sends its user name into
  // the closed connection; nobody reads it.)
  peer.close();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-t", "5", url(peer, "/file.bin")});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectFailure(run, steps[closeAt].missing);
  EXPECT_EQ(peer.received(), expected);
  EXPECT_FALSE(fileExists(run.result.dir + "/file.bin") && !hostile::fileOf(run, "file.bin").empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, HostileFtpClose, ::testing::Range(0, 9),
                         StepName({"AtGreeting", "AtUser", "AtPass", "AtMode", "AtPasv", "AtCwdRoot", "AtCwdFile",
                                   "AtType", "AtRetr"}));

// Scripts every step of the dialogue on a peer with a passive data listener.
void playSteps(ScriptedPeer& peer, const std::vector<Step>& steps) {
  peer.openDataListener();
  for (const Step& step : steps) {
    if (!step.command.empty()) peer.expectLine(step.command);
    step.answer(peer);
  }
}

// Plays the steps and QUIT, and checks that the file arrived whole and the
// run ended normally inside its directory.
void expectWholeRetrieval(const std::vector<Step>& steps) {
  ScriptedPeer peer;
  playSteps(peer, steps);
  peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "/file.bin")});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_EQ(hostile::fileOf(run, "file.bin"), FILE_BYTES);
}


// The whole dialogue, for comparison: the file arrives byte for byte.
TEST(HostileFtpData, EveryByteValueArrivesUnchanged) {
  std::vector<Step> steps = retrievalSteps();
  expectWholeRetrieval(steps);
}

// How a server ends a single-file transfer after the data connection has
// closed, and what the run must make of it.
struct EndCase {
  const char* name;
  std::string reply;    // sent after the data
  bool closes;          // then the server closes instead of taking QUIT
  int status;
  std::string message;  // on the console (and in the log)
};

class HostileFtpTransferEnd : public ::testing::TestWithParam<EndCase> {};

// The data connection closes after part of the file: the part stays, and
// only a 2xx reply makes the run a success.
TEST_P(HostileFtpTransferEnd, OnlyAConfirmedTransferIsASuccess) {
  const EndCase& c = GetParam();
  std::vector<Step> steps = retrievalSteps();
  steps.back().answer = [&c](ScriptedPeer& p) {
    p.send("150 sending\r\n").dataSend(FILE_BYTES.substr(0, 1000)).dataClose();
    p.send(c.reply);
  };
  ScriptedPeer peer;
  peer.openDataListener();
  Lines expected;
  for (const Step& step : steps) {
    if (!step.command.empty()) {
      peer.expectLine(step.command);
      expected.push_back(step.command);
    }
    step.answer(peer);
  }
  if (c.closes) {
    // (The client sends QUIT into the closed connection; nobody reads it.)
    peer.close();
  } else {
    peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
    expected.push_back("QUIT\r\n");
  }
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-l", url(peer, "/file.bin")}, 60, {}, {{"ETC", run.guard.path + "/run"}});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(run.result.status, c.status) << visible(run.result.console);
  EXPECT_EQ(hostile::fileOf(run, "file.bin"), FILE_BYTES.substr(0, 1000));
  EXPECT_EQ(listFiles(run.result.dir), (std::vector<std::string>{"corvane.log", "file.bin"}));
  // An unconfirmed transfer is a cut one (the log's last line names the outcome).
  EXPECT_THAT(hostile::fileOf(run, "corvane.log"), HasSubstr(c.status == 0 ? ", outcome ok," : ", outcome cut,"));
  if (c.status == 0) {
    EXPECT_THAT(run.result.console, HasSubstr("\r\nDone\r\n"));
    EXPECT_THAT(run.result.console, Not(HasSubstr("Error")));
  } else {
    EXPECT_THAT(run.result.console, HasSubstr("\r\n" + consoleTexts::WORKING + c.message + consoleTexts::PLAIN))
        << visible(run.result.console);
    EXPECT_THAT(run.result.console, Not(HasSubstr("Done")));
    EXPECT_THAT(hostile::fileOf(run, "corvane.log"), HasSubstr(c.message + "\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileFtpTransferEnd,
    ::testing::Values(
        EndCase{"ConnectionLost426", "426 connection lost\r\n", false, 2,
                "Error: transfer of file.bin failed with reply 426"},
        EndCase{"LocalError451", "451 local error\r\n", false, 2, "Error: transfer of file.bin failed with reply 451"},
        EndCase{"Gone550", "550 file went away\r\n", false, 2, "Error: transfer of file.bin failed with reply 550"},
        EndCase{"NoDigits", "transfer over\r\n", false, 2, "Error: transfer of file.bin failed with reply 0"},
        EndCase{"NoReply", "", true, 2, "Error: no reply after the transfer of file.bin"},
        EndCase{"ReplyCutBeforeItsLineEnd", "226 done", true, 2, "Error: no reply after the transfer of file.bin"},
        // A server's word is taken: the file was shorter than the test sent.
        EndCase{"Complete226", "226 done\r\n", false, 0, ""},
        EndCase{"Other2xx", "250 done\r\n", false, 0, ""},
        EndCase{"Continued226", "226-File sent\r\n226 0.001 seconds\r\n", false, 0, ""},
        EndCase{"ContinuedFailure", "226-File sent\r\n426 but then lost\r\n", false, 2,
                "Error: transfer of file.bin failed with reply 426"}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// The greeting, login, stream mode, the first link and CWD /.
void scriptUpToDirectory(ScriptedPeer& peer) { scriptFtpLogin(peer).expectLine("CWD /\r\n").send("250 here\r\n"); }

const Lines DIRECTORY_LINES = concatLines(FTP_LOGIN_LINES, {"CWD /\r\n"});

// A listing cut short: what arrived is saved with its totals, and the run
// fails.
TEST(HostileFtpTransferEnds, ListingCutShortIsNoSuccess) {
  ScriptedPeer peer;
  scriptUpToDirectory(peer);
  peer.expectLine("LIST\r\n")
      .send("150 listing\r\n")
      .dataSend("-rw-r--r--    1 ftp ftp 5 Jun 01  2025 a.txt\r\n")
      .dataClose()
      .send("451 listing aborted\r\n")
      .expectLine("QUIT\r\n")
      .send("221 bye\r\n")
      .waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "/")});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectFailure(run, "\r\n" + consoleTexts::WORKING + "Error: listing of / failed with reply 451" +
                                  consoleTexts::PLAIN);
  Lines expected = DIRECTORY_LINES;
  expected.insert(expected.end(), {"LIST\r\n", "QUIT\r\n"});
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(hostile::fileOf(run, "00index.txt"),
            "Directory of 127.0.0.1/\r\n-rw-r--r--    1 ftp ftp 5 Jun 01  2025 /a.txt\r\n"
            "Total Files : 1\r\nTotal Directories : 0\r\n");
  EXPECT_THAT(run.result.console, Not(HasSubstr("Done")));
}

// One link of a wildcard run: PASV, RETR name, the data, and the server's
// reply after the data connection closed.
void scriptCollectedFile(ScriptedPeer& peer, const std::string& name, const std::string& data,
                         const std::string& reply) {
  peer.openDataListener()
      .expectLine("pasv\r\n")
      .send("227 Entering Passive Mode ({PASV})\r\n")
      .dataAccept()
      .expectLine("RETR " + name + "\r\n")
      .send("150 sending\r\n")
      .dataSend(data)
      .dataClose()
      .send(reply);
}

const std::string ZIP_LISTING =
    "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 a.zip\r\n"
    "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 b.zip\r\n"
    "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 c.zip\r\n";

std::string redMessage(const std::string& message) {
  return consoleTexts::RED + message + consoleTexts::WORKING + "\r\n";
}

// In a wildcard run a file the server did not confirm is named in red, the
// next names are still fetched, and the run ends with status 2 after QUIT
// and "Done", so that a script sees not every file came whole.
TEST(HostileFtpTransferEnds, WildcardFileCutShortIsNamedAndTheRunGoesOn) {
  ScriptedPeer peer;
  scriptUpToDirectory(peer);
  peer.expectLine("LIST\r\n")
      .send("150 listing\r\n")
      .dataSend(ZIP_LISTING)
      .dataClose()
      .send("226 done\r\n")
      .expectLine("TYPE I\r\n")
      .send("200 binary\r\n");
  scriptCollectedFile(peer, "a.zip", "data of a", "226 done\r\n");
  scriptCollectedFile(peer, "b.zip", "part of b", "426 connection lost\r\n");
  scriptCollectedFile(peer, "c.zip", "data of c", "226 done\r\n");
  peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-l", url(peer, "/*.zip")}, 60, {}, {{"ETC", run.guard.path + "/run"}});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 2) << visible(run.result.console);
  Lines expected = DIRECTORY_LINES;
  expected.insert(expected.end(), {"LIST\r\n", "TYPE I\r\n", "pasv\r\n", "RETR a.zip\r\n", "pasv\r\n",
                                   "RETR b.zip\r\n", "pasv\r\n", "RETR c.zip\r\n", "QUIT\r\n"});
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(listFiles(run.result.dir), (std::vector<std::string>{"a.zip", "b.zip", "c.zip", "corvane.log"}));
  EXPECT_EQ(hostile::fileOf(run, "a.zip"), "data of a");
  EXPECT_EQ(hostile::fileOf(run, "b.zip"), "part of b");
  EXPECT_EQ(hostile::fileOf(run, "c.zip"), "data of c");
  std::string cut = "Error: transfer of b.zip failed with reply 426";
  std::string console = run.result.console;
  std::size_t named = console.find("Getting file b.zip.\n\r");
  std::size_t red = console.find(redMessage(cut));
  std::size_t next = console.find("Getting file c.zip.\n\r");
  std::size_t done = console.find("\r\nDone\r\n" + consoleTexts::fatal("Error: not every file arrived whole"));
  EXPECT_NE(red, std::string::npos) << visible(console);
  EXPECT_NE(done, std::string::npos) << visible(console);
  EXPECT_TRUE(named < red && red < next && next < done) << visible(console);
  EXPECT_EQ(console.find(consoleTexts::RED), red) << "one red message only: " << visible(console);
  std::string log = hostile::fileOf(run, "corvane.log");
  EXPECT_THAT(log, HasSubstr(cut + "\r\n"));
  EXPECT_THAT(log, HasSubstr("Error: not every file arrived whole\r\n"));
}

// A wildcard listing cut short: the names that came are fetched, and the
// run fails at its end all the same. With -q nothing is shown, but the
// status tells.
TEST(HostileFtpTransferEnds, WildcardListingCutShortFetchesWhatCameAndFails) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "not quiet");
    ScriptedPeer peer;
    scriptUpToDirectory(peer);
    peer.expectLine("LIST\r\n")
        .send("150 listing\r\n")
        .dataSend(ZIP_LISTING.substr(0, ZIP_LISTING.find("b.zip")))
        .dataClose()
        .send("426 listing lost\r\n")
        .expectLine("TYPE I\r\n")
        .send("200 binary\r\n");
    scriptCollectedFile(peer, "a.zip", "data of a", "226 done\r\n");
    peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
    peer.start();
    GuardedRun run;
    std::vector<std::string> args = {url(peer, "/*.zip")};
    if (quiet) args.insert(args.begin(), "-q");
    hostile::runGuarded(&run, args);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    hostile::expectContained(run);
    EXPECT_EQ(run.result.status, 2) << visible(run.result.console);
    Lines expected = DIRECTORY_LINES;
    expected.insert(expected.end(), {"LIST\r\n", "TYPE I\r\n", "pasv\r\n", "RETR a.zip\r\n", "QUIT\r\n"});
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(listFiles(run.result.dir), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(hostile::fileOf(run, "a.zip"), "data of a");
    if (quiet) {
      EXPECT_EQ(run.result.console, consoleTexts::quietEnding())
          << visible(run.result.console);
    } else {
      std::string console = run.result.console;
      std::size_t red = console.find(redMessage("Error: listing of / failed with reply 426"));
      std::size_t fetched = console.find("Getting file a.zip.\n\r");
      EXPECT_NE(red, std::string::npos) << visible(console);
      EXPECT_LT(red, fetched) << visible(console);
      EXPECT_THAT(console, HasSubstr("\r\nDone\r\n" + consoleTexts::fatal("Error: not every file arrived whole")));
    }
  }
}

// Part of the file, then the data connection stays open and silent: the
// watchdog ends the run with status 1 and the part stays in the file.
TEST(HostileFtpData, StalledDataConnectionEndsByTheWatchdog) {
  std::vector<Step> steps = retrievalSteps();
  steps.back().answer = [](ScriptedPeer& p) {
    p.send("150 sending\r\n").dataSend(FILE_BYTES.substr(0, 1000)).stall(40000);
  };
  ScriptedPeer peer;
  playSteps(peer, steps);
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-t", "1", url(peer, "/file.bin")}, 60, {}, hostile::endedByTheWatchdog());
  peer.stop();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 1) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("Error: Connection timed out"));
  EXPECT_EQ(hostile::fileOf(run, "file.bin"), FILE_BYTES.substr(0, 1000));
}

// A control connection that stalls in the middle of a continued reply.
TEST(HostileFtpControl, StallInsideContinuedGreetingEndsByTheWatchdog) {
  ScriptedPeer peer;
  peer.send("220-first line\r\n220-second line\r\n").stall(40000);
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-t", "1", url(peer, "/file.bin")}, 60, {}, hostile::endedByTheWatchdog());
  peer.stop();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 1) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("Error: Connection timed out"));
  EXPECT_EQ(peer.received(), Lines{});
}

// Greeting lines of 1 MiB: without LF the reply never comes; with one it is
// cut to the line buffer and the dialogue goes on.
TEST(HostileFtpControl, MegabyteGreetingWithoutLineFeedIsNoReply) {
  ScriptedPeer peer;
  peer.send(std::string(1 << 20, 'x')).close();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "/file.bin")});
  peer.finish();
  hostile::expectFailure(run, "Error: Problem retrieving header from server");
  EXPECT_EQ(listFiles(run.result.dir), std::vector<std::string>{});
}

TEST(HostileFtpControl, MegabyteContinuedGreetingLineIsCutAndPassed) {
  std::vector<Step> steps = retrievalSteps();
  steps[0].answer = [](ScriptedPeer& p) {
    p.send("220-" + std::string(1 << 20, 'x') + "\r\n220 ready\r\n");
  };
  expectWholeRetrieval(steps);
}

// Passive replies whose numbers are out of range or missing are refused
// before any data connection is tried.
class HostileFtpPassive : public ::testing::TestWithParam<NamedText> {};

TEST_P(HostileFtpPassive, RefusedWithoutConnecting) {
  ScriptedPeer peer;
  scriptFtpAnonymousLogin(peer)
      .expectLine("pasv\r\n")
      .send(GetParam().text)
      .waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "/file.bin")});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectFailure(run, "Error: Can't open passive connection");
  EXPECT_EQ(peer.received(), FTP_LOGIN_LINES);
  EXPECT_EQ(listFiles(run.result.dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileFtpPassive,
    ::testing::Values(NamedText{"PortHighAbove255", "227 Entering Passive Mode (127,0,0,1,256,80)\r\n"},
                      NamedText{"PortLowAbove255", "227 Entering Passive Mode (127,0,0,1,4,300)\r\n"},
                      NamedText{"AddressAbove255", "227 Entering Passive Mode (999,0,0,1,4,1)\r\n"},
                      NamedText{"ManyDigits", "227 Entering Passive Mode (127,0,0,1,99999999999999999999,1)\r\n"},
                      NamedText{"Negative", "227 Entering Passive Mode (127,0,0,1,-1,5)\r\n"},
                      NamedText{"FiveNumbers", "227 Entering Passive Mode (127,0,0,1,4)\r\n"},
                      NamedText{"NoParenthesis", "227 Entering Passive Mode 127,0,0,1,4,1\r\n"},
                      NamedText{"NulInside", std::string("227 Entering Passive Mode (127,0,0") + '\0' + ",1,4,1)\r\n"},
                      NamedText{"NineThousandDigits",
                                "227 Entering Passive Mode (" + std::string(9000, '1') + ")\r\n"}),
    CaseName());

// A wildcard listing whose names lead out of the working directory, into a
// subdirectory, or hold control bytes: only plain names are fetched, and
// nothing is written outside the working directory.
TEST(HostileFtpListing, NamesOutsideTheDirectoryAreSkipped) {
  std::string listing =
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 ../escape.txt\r\n"
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 /tmp/absolute.txt\r\n"
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 sub/inner.txt\r\n"
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 ..\r\n"
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 .\r\n" +
      std::string("-rw-r--r--    1 ftp ftp 5 Jun 01  2025 bin\x01\x7f\xff.txt\r\n") +
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 nul" + '\0' + "hidden.txt\r\n" +
      "-" + std::string(3000, 'y') + " long.txt\r\n"
      "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 ok.txt\r\n";
  ScriptedPeer peer;
  scriptFtpWildcardListing(peer, listing)
      .expectLine("TYPE I\r\n")
      .send("200 binary\r\n");
  // Each fetched name gets a link of its own.
  for (const std::string& name : {std::string("nul"), std::string("ok.txt")}) {
    peer.openDataListener()
        .expectLine("pasv\r\n")
        .send("227 Entering Passive Mode ({PASV})\r\n")
        .dataAccept()
        .expectLine("RETR " + name + "\r\n")
        .send("150 sending\r\n")
        .dataSend("data of " + name)
        .dataClose()
        .send("226 done\r\n");
  }
  peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "/*")});
  EXPECT_TRUE(peer.finish()) << peer.failure() << visible(run.result.console);
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("Skipping ../escape.txt: not a plain file name"));
  EXPECT_THAT(run.result.console, HasSubstr("Skipping /tmp/absolute.txt: not a plain file name"));
  EXPECT_THAT(run.result.console, HasSubstr("Skipping sub/inner.txt: not a plain file name"));
  EXPECT_THAT(run.result.console, HasSubstr("Skipping bin^A^?"));
  EXPECT_EQ(listFiles(run.result.dir), (std::vector<std::string>{"nul", "ok.txt"}));
  EXPECT_EQ(hostile::fileOf(run, "ok.txt"), "data of ok.txt");
}

}  // namespace

namespace {

// A wildcard listing of 48 MB of matching names: the name list holds at
// most 16 MiB of text, so the run ends with the list's message and status 2
// while its memory stays within that bound of a one-file run's.
TEST(HostileFtpListing, EndlessMatchingNamesAreBoundedInMemory) {
  hostile::MeasuredResult small;
  {
    ScriptedPeer peer;
    scriptFtpWildcardListing(peer, "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 a.zip\r\n");
    peer.expectLine("TYPE I\r\n")
        .send("200 binary\r\n")
        .openDataListener()
        .expectLine("pasv\r\n")
        .send("227 Entering Passive Mode ({PASV})\r\n")
        .dataAccept()
        .expectLine("RETR a.zip\r\n")
        .send("150 sending\r\n")
        .dataSend("a")
        .dataClose()
        .send("226 done\r\n")
        .expectLine("QUIT\r\n")
        .send("221 bye\r\n")
        .waitForClose();
    peer.start();
    TempDir place;
    small = hostile::runMeasured({"-q", url(peer, "/*.zip")}, place.path, 60);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(small.status, 0) << small.errText;
  }

  std::string listing;
  const std::string columns = "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 ";
  const std::string stem(200, 'n');
  for (int i = 0; listing.size() < 48000000; ++i) listing += columns + stem + std::to_string(i) + ".zip\r\n";
  ScriptedPeer peer;
  scriptFtpWildcardListing(peer, listing);
  peer.start();
  TempDir place;
  hostile::MeasuredResult measured = hostile::runMeasured({"-q", "-l", url(peer, "/*.zip")}, place.path, 60);
  // The client ends while the listing still comes: the peer's send fails.
  peer.stop();
  EXPECT_EQ(measured.status, 2) << measured.errText;
  EXPECT_THAT(readFile(place.path + "/corvane.log"), HasSubstr(NAME_LIST_FULL_MESSAGE));
  EXPECT_THAT(readFile(place.path + "/corvane.log"), HasSubstr(", outcome cut,"));
  EXPECT_EQ(listFiles(place.path), Lines{"corvane.log"});
  EXPECT_TRUE(measured.peakAtExit);
  if (hostile::MEMORY_GROWTH_MEASURABLE) {
    // Under the address sanitizer every allocation carries red zones and
    // shadow memory of its own, so the list costs more than it is charged.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long COST_FACTOR = 3;
#else
    constexpr long COST_FACTOR = 1;
#endif
    constexpr long LIST_KILOBYTES = static_cast<long>(NAME_LIST_TEXT_LIMIT / 1024) * COST_FACTOR;
    constexpr long MARGIN_KILOBYTES = 8 * 1024;
    EXPECT_LT(measured.peakKilobytes, small.peakKilobytes + LIST_KILOBYTES + MARGIN_KILOBYTES)
        << "one-file run " << small.peakKilobytes << " kB";
    if (COST_FACTOR == 1) {
      EXPECT_LT(measured.peakKilobytes, 200 * 1024);
    }
  }
  std::printf("names list: peak %ld kB, one-file run %ld kB\n", measured.peakKilobytes, small.peakKilobytes);
}

}  // namespace
