// Reply codes, continued-reply lines and the passive reply of the FTP client.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "case_names.h"
#include "ftp/ftp.h"

namespace {

// Runs reply lines through the FTP client's parsers and checks both the values they give and what
// they leave alone when they refuse a line. Each table has a row struct, an empty fixture tied to
// that struct, one test body and a list of rows, so a new case is usually just a new row. Plain
// tests cover what a row cannot express, such as bytes behind a terminator or a small output
// buffer. Refusal looks different per parser: code 0, false with the outputs untouched, or size
// -1.
struct CodeCase {
  const char* name;
  const char* line;
  int code;
};

class FtpReplyCodeTest : public ::testing::TestWithParam<CodeCase> {};

// The line is streamed only on failure, and gtest prints a null char pointer as "(null)", so the
// nullptr row can share this body.
TEST_P(FtpReplyCodeTest, ReadsLeadingNumber) { EXPECT_EQ(ftpReplyCode(GetParam().line), GetParam().code) << GetParam().line; }

// Only blanks are skipped in front of the number: a tab or a sign gives 0. Reading stops at the
// first character that is not a digit, so "2x0" gives 2. A number above 2147483647 gives 0 instead
// of a wrapped or clipped value, so callers can take 0 as "no code".
INSTANTIATE_TEST_SUITE_P(
    Table, FtpReplyCodeTest,
    ::testing::Values(CodeCase{"Reply_220", "220 Welcome\r\n", 220},
                      CodeCase{"Reply_230Continued", "230-Hello\r\n", 230},
                      CodeCase{"Reply_LeadingBlanks", "   150 Opening\r\n", 150},
                      CodeCase{"Reply_550Alone", "550\r\n", 550}, CodeCase{"Reply_Empty", "", 0},
                      CodeCase{"Reply_LineEndOnly", "\r\n", 0}, CodeCase{"Reply_NumberAfterText", "Hello 220\r\n", 0},
                      CodeCase{"Reply_Minus", "-220\r\n", 0}, CodeCase{"Reply_Plus", "+220\r\n", 0},
                      CodeCase{"Reply_LeadingTab", "\t220\r\n", 0}, CodeCase{"Reply_LetterInside", "2x0\r\n", 2},
                      CodeCase{"Reply_ManyDigits", "99999999999999999999999 x\r\n", 0},
                      CodeCase{"Reply_Largest", "2147483647\r\n", 2147483647},
                      CodeCase{"Reply_PastThirtyOneBits", "2147483648\r\n", 0}, CodeCase{"Reply_Null", nullptr, 0}),
    CaseName());

// The first three characters need not be digits: "   -" continues because index 3 holds the minus.
// In "22-\r\n" the minus is at index 2 and index 3 is the CR, hence 0. For "22" index 3 lies
// behind the terminator, so the length has to be settled before that character is looked at.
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
  const char* name;
  const char* line;
  // When this is false, the address and port of the row are mere fillers; the test body then
  // compares with its own preset values.
  bool parsed;
  const char* address;
  // The fifth number times 256 plus the sixth: 19,137 gives 19 * 256 + 137 = 5001.
  std::int32_t port;
};

class FtpPassiveReplyTest : public ::testing::TestWithParam<PassiveCase> {};

TEST_P(FtpPassiveReplyTest, ParsesOrRefuses) {
  const PassiveCase& c = GetParam();
  // Both outputs start with values no accepted line can produce: six numbers of 0 to 255 give a
  // dotted address and a port of 0 to 65535. A parser that stored the address before finding the
  // port bad would be caught by the else branch.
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

// Blanks around the numbers are skipped, and port 0 is accepted here, unlike in the extended
// reply. In the rows with 5,6 the port is 5 * 256 + 6 = 1286.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpPassiveReplyTest,
    ::testing::Values(
        PassiveCase{"Passive_Usual", "227 Entering Passive Mode (10,0,0,1,4,1)\r\n", true, "10.0.0.1", 1025},
        PassiveCase{"Passive_HighPort", "227 Entering Passive Mode (192,168,0,10,19,137)\r\n", true, "192.168.0.10",
                    5001},
        PassiveCase{"Passive_TrailingDot", "227 Entering Passive Mode (127,0,0,1,255,255).\r\n", true, "127.0.0.1",
                    65535},
        PassiveCase{"Passive_Blanks", "227 ( 1, 2 ,3,  4,0,0)\r\n", true, "1.2.3.4", 0},
        // The first "(" counts; the numbers need not be followed by ")".
        PassiveCase{"Passive_NoClosingParenthesis", "227 x (1,2,3,4,5,6 and more\r\n", true, "1.2.3.4", 1286},
        PassiveCase{"Passive_SecondGroupIgnored", "227 (1,2,3,4,5,6) (9,9,9,9,9,9)\r\n", true, "1.2.3.4", 1286},
        // No "(" or fewer than five commas: refused, never read past the line.
        PassiveCase{"Refused_NoParenthesis", "227 Entering Passive Mode 10,0,0,1,4,1\r\n", false, "", 0},
        PassiveCase{"Refused_FiveNumbers", "227 Entering Passive Mode (10,0,0,1,4)\r\n", false, "", 0},
        PassiveCase{"Refused_CutAfterAddress", "227 (10,0,0,1\r\n", false, "", 0},
        PassiveCase{"Refused_ParenthesisOnly", "227 (", false, "", 0},
        PassiveCase{"Refused_CutInFirstNumber", "227 (10", false, "", 0},
        PassiveCase{"Refused_Empty", "", false, "", 0},
        // Missing digits and numbers above 255 are refused, not guessed.
        PassiveCase{"Refused_EmptyNumber", "227 (10,0,,1,4,1)\r\n", false, "", 0},
        PassiveCase{"Refused_LastNumberMissing", "227 (10,0,0,1,4,)\r\n", false, "", 0},
        PassiveCase{"Refused_AddressAbove255", "227 (256,0,0,1,4,1)\r\n", false, "", 0},
        PassiveCase{"Refused_PortAbove255", "227 (10,0,0,1,4,256)\r\n", false, "", 0},
        PassiveCase{"Refused_ManyDigits", "227 (10,0,0,1,999999999999999999999,1)\r\n", false, "", 0},
        PassiveCase{"Refused_Negative", "227 (10,0,0,1,-1,1)\r\n", false, "", 0},
        PassiveCase{"Refused_Plus", "227 (10,0,0,1,+4,1)\r\n", false, "", 0}),
    CaseName());

// The literal is written in two pieces because "\06" would be read as one octal escape instead of
// a terminator followed by the digit 6. A parser running past the terminator would find that 6 and
// accept the line with port 1286.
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

struct ExtendedCase {
  const char* name;
  const char* line;
  std::int32_t port;  // 0: refused
};

class FtpExtendedPassiveReplyTest : public ::testing::TestWithParam<ExtendedCase> {};

// The extended reply gives a port only; anything else in it is refused.
TEST_P(FtpExtendedPassiveReplyTest, ParsesOrRefuses) {
  const ExtendedCase& c = GetParam();
  std::int32_t port = -7;
  // A port other than 0 in the row doubles as the accept flag. That works because port 0 is itself
  // refused in this reply.
  EXPECT_EQ(parseExtendedPassiveReply(c.line, &port), c.port != 0) << c.line;
  EXPECT_EQ(port, c.port != 0 ? c.port : -7) << c.line;
}

// Any character may be the delimiter if the same one stands in all four places, except a digit.
// With 1 as the delimiter "(11164461)" would read as port 6446, so it is refused as ambiguous. A
// missing closing delimiter is refused too, since the port might have been cut short.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpExtendedPassiveReplyTest,
    ::testing::Values(ExtendedCase{"Extended_Usual", "229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
                      ExtendedCase{"Extended_OtherDelimiter", "229 ok (!!!65535!)\r\n", 65535},
                      ExtendedCase{"Extended_LowestPort", "229 (|||1|)", 1},
                      ExtendedCase{"Refused_PortZero", "229 (|||0|)\r\n", 0},
                      ExtendedCase{"Refused_PortAbove65535", "229 (|||65536|)\r\n", 0},
                      ExtendedCase{"Refused_ManyDigits", "229 (|||99999999999999999999|)\r\n", 0},
                      ExtendedCase{"Refused_AddressGiven", "229 (|2|::1|6446|)\r\n", 0},
                      ExtendedCase{"Refused_MixedDelimiters", "229 (||!6446|)\r\n", 0},
                      ExtendedCase{"Refused_DigitDelimiter", "229 (11164461)\r\n", 0},
                      ExtendedCase{"Refused_NoClosingDelimiter", "229 (|||6446)\r\n", 0},
                      ExtendedCase{"Refused_CutAfterPort", "229 (|||6446", 0},
                      ExtendedCase{"Refused_NoDigits", "229 (||||)\r\n", 0},
                      ExtendedCase{"Refused_Signed", "229 (|||+6446|)\r\n", 0},
                      ExtendedCase{"Refused_NoParenthesis", "229 |||6446|\r\n", 0},
                      ExtendedCase{"Refused_ParenthesisOnly", "229 (", 0}, ExtendedCase{"Refused_Empty", "", 0},
                      ExtendedCase{"Refused_Null", nullptr, 0}),
    CaseName());

}  // namespace

namespace {

struct SizeCase {
  const char* name;
  const char* line;
  // 64 bits wide, because 5000000000 does not fit in 32. -1 means no size was announced; 0 is a
  // real size, that of an empty file.
  std::int64_t size;
};

class FtpAnnouncedSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FtpAnnouncedSizeTest, ReadsTheBytesInParentheses) {
  EXPECT_EQ(ftpAnnouncedSize(GetParam().line), GetParam().size) << GetParam().line;
}

// A group counts only if it holds a number and the word bytes, so "(ASCII)" gives -1. A number too
// large for the signed 64-bit result also gives -1, not the largest value.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpAnnouncedSizeTest,
    ::testing::Values(
        SizeCase{"Binary", "150 Opening BINARY mode data connection for x.bin (12345 bytes).\r\n", 12345},
        SizeCase{"Empty", "150 Opening BINARY mode data connection for e (0 bytes).\r\n", 0},
        SizeCase{"PastFourGiB", "150 Opening data connection for big (5000000000 bytes)\r\n", 5000000000LL},
        // A name holding a group of its own: the last group counts.
        SizeCase{"NameWithGroup", "150 Opening data connection for a (1 bytes).zip (77 bytes).\r\n", 77},
        SizeCase{"NoSize", "150 Here comes the directory listing.\r\n", -1},
        SizeCase{"GroupWithoutBytes", "150 Opening data connection (ASCII)\r\n", -1},
        SizeCase{"Signed", "150 Opening data connection for x (-5 bytes)\r\n", -1},
        SizeCase{"PastSixtyThreeBits", "150 Opening for x (99999999999999999999 bytes)\r\n", -1},
        SizeCase{"Accepted125", "125 Data connection already open; transfer starting (42 bytes)\r\n", 42},
        SizeCase{"Null", nullptr, -1}),
    CaseName());

}  // namespace
