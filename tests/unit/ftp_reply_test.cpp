// Reply codes, continued-reply lines and the passive reply of the FTP client.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ftp/ftp.h"

namespace {

struct CodeCase {
  const char* line;
  int code;
};

class FtpReplyCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FtpReplyCodeTest, ReadsLeadingNumber) { EXPECT_EQ(ftpReplyCode(GetParam().line), GetParam().code) << GetParam().line; }

INSTANTIATE_TEST_SUITE_P(Table, FtpReplyCodeTest,
                         ::testing::Values(CodeCase{"220 Welcome\r\n", 220}, CodeCase{"230-Hello\r\n", 230},
                                           CodeCase{"   150 Opening\r\n", 150}, CodeCase{"550\r\n", 550},
                                           CodeCase{"", 0}, CodeCase{"\r\n", 0}, CodeCase{"Hello 220\r\n", 0},
                                           CodeCase{"-220\r\n", 0}, CodeCase{"+220\r\n", 0},
                                           CodeCase{"\t220\r\n", 0}, CodeCase{"2x0\r\n", 2},
                                           CodeCase{"99999999999999999999999 x\r\n", 0},
                                           CodeCase{"2147483647\r\n", 2147483647},
                                           CodeCase{"2147483648\r\n", 0}, CodeCase{nullptr, 0}));

TEST(FtpReplyContinues, LooksAtTheFourthCharacterOnly) {
  EXPECT_EQ(ftpReplyContinues("220-Welcome\r\n"), 1);
  EXPECT_EQ(ftpReplyContinues("220 Welcome\r\n"), 0);
  EXPECT_EQ(ftpReplyContinues("   -\r\n"), 1);
  EXPECT_EQ(ftpReplyContinues("22-\r\n"), 0);
  EXPECT_EQ(ftpReplyContinues("22"), 0);
  EXPECT_EQ(ftpReplyContinues(""), 0);
  EXPECT_EQ(ftpReplyContinues(nullptr), 0);
}

struct PassiveCase {
  const char* line;
  bool parsed;
  const char* address;
  std::int32_t port;
};

class FtpPassiveReplyTest : public ::testing::TestWithParam<PassiveCase> {};

TEST_P(FtpPassiveReplyTest, ParsesOrRefuses) {
  const PassiveCase& c = GetParam();
  char address[LINK_ADDRESS_SIZE] = "unchanged";
  std::int32_t port = -7;
  EXPECT_EQ(parsePassiveReply(c.line, address, sizeof address, &port), c.parsed) << c.line;
  if (c.parsed) {
    EXPECT_STREQ(address, c.address) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  } else {
    EXPECT_STREQ(address, "unchanged") << c.line;
    EXPECT_EQ(port, -7) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpPassiveReplyTest,
    ::testing::Values(
        PassiveCase{"227 Entering Passive Mode (10,0,0,1,4,1)\r\n", true, "10.0.0.1", 1025},
        PassiveCase{"227 Entering Passive Mode (192,168,0,10,19,137)\r\n", true, "192.168.0.10", 5001},
        PassiveCase{"227 Entering Passive Mode (127,0,0,1,255,255).\r\n", true, "127.0.0.1", 65535},
        PassiveCase{"227 ( 1, 2 ,3,  4,0,0)\r\n", true, "1.2.3.4", 0},
        // The first "(" counts; the numbers need not be followed by ")".
        PassiveCase{"227 x (1,2,3,4,5,6 and more\r\n", true, "1.2.3.4", 1286},
        PassiveCase{"227 (1,2,3,4,5,6) (9,9,9,9,9,9)\r\n", true, "1.2.3.4", 1286},
        // No "(" or fewer than five commas: refused, never read past the line.
        PassiveCase{"227 Entering Passive Mode 10,0,0,1,4,1\r\n", false, "", 0},
        PassiveCase{"227 Entering Passive Mode (10,0,0,1,4)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1\r\n", false, "", 0}, PassiveCase{"227 (", false, "", 0},
        PassiveCase{"227 (10", false, "", 0}, PassiveCase{"", false, "", 0},
        // Missing digits and numbers above 255 are refused, not guessed.
        PassiveCase{"227 (10,0,,1,4,1)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1,4,)\r\n", false, "", 0},
        PassiveCase{"227 (256,0,0,1,4,1)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1,4,256)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1,999999999999999999999,1)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1,-1,1)\r\n", false, "", 0},
        PassiveCase{"227 (10,0,0,1,+4,1)\r\n", false, "", 0}));

TEST(FtpPassiveReply, StopsAtTheEndOfAnUnterminatedLine) {
  // The line ends right after its fifth comma; the bytes behind the
  // terminator must not be taken for the last number.
  char buffer[] = "227 (1,2,3,4,5,\0" "6)";
  char address[LINK_ADDRESS_SIZE] = "";
  std::int32_t port = 0;
  EXPECT_FALSE(parsePassiveReply(buffer, address, sizeof address, &port));
}

TEST(FtpPassiveReply, SmallAddressBufferIsRefused) {
  char address[8] = "";
  std::int32_t port = 0;
  EXPECT_FALSE(parsePassiveReply("227 (192,168,100,100,1,1)", address, sizeof address, &port));
  EXPECT_TRUE(parsePassiveReply("227 (1,2,3,4,1,1)", address, sizeof address, &port));
  EXPECT_STREQ(address, "1.2.3.4");
}

}  // namespace
