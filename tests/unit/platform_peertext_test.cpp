// Peer text made visible: no control byte of a peer reaches the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Runs visiblePeerText on peer bytes and compares what it writes, in both the UTF-8 and the raw
// mode. Control characters become caret pairs, and C1 controls and broken UTF-8 become a backslash
// form with the byte in hex. The helper also requires that the whole input was used, and the last
// test covers a buffer too small for that.
std::string shown(const std::string& text, bool utf8) {
  char out[256];
  std::size_t consumed = 0;
  std::size_t length = visiblePeerText(out, sizeof out, text.data(), text.size(), utf8, &consumed);
  EXPECT_EQ(consumed, text.size());
  return std::string(out, length);
}

struct PeerTextCase {
  const char* name;
  // A std::string, so that a row can hold a NUL byte inside its text.
  std::string text;
  // The mode decides on high bytes: a lone e9 is kept in raw mode, but ff is escaped in UTF-8
  // mode. The byte 9b is escaped in both.
  bool utf8;
  std::string expected;
};

class PeerText : public ::testing::TestWithParam<PeerTextCase> {};

TEST_P(PeerText, ShowsControlsVisibly) {
  EXPECT_EQ(shown(GetParam().text, GetParam().utf8), GetParam().expected);
}

// Literals such as "x\x9b" "2J" are split because a hex escape takes every hex digit that follows
// and would swallow the 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerText,
    ::testing::Values(
        PeerTextCase{"Plain", "Hello world\r\n", true, "Hello world\r\n"},
        PeerTextCase{"TitleAndColour", "1 Hello \x1b]0;OWNED\a\x1b[31mRED", true, "1 Hello ^[]0;OWNED^G^[[31mRED"},
        PeerTextCase{"TabStays", "a\tb", true, "a\tb"},
        PeerTextCase{"CrInsideLine", "abc\rdef\r\n", true, "abc^Mdef\r\n"},
        PeerTextCase{"CrAtEnd", "abc\r", true, "abc\r"},
        PeerTextCase{"NulAndDel", std::string("a\0b\x7f", 4), true, "a^@b^?"},
        PeerTextCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x96\x88", true, "caf\xc3\xa9 \xe2\x96\x88"},
        PeerTextCase{"Utf8C1", "x\xc2\x9b" "2J", true, "x\\x9b2J"},
        PeerTextCase{"Utf8InvalidByte", "x\x9b" "2J\xff", true, "x\\x9b2J\\xff"},
        PeerTextCase{"Utf8Overlong", "\xc0\xaf\xe0\x80\xaf", true, "\\xc0\\xaf\\xe0\\x80\\xaf"},
        PeerTextCase{"Utf8CutAtEnd", "ab\xe2\x96", true, "ab\\xe2\\x96"},
        PeerTextCase{"RawC1", "x\x9b" "2J\xe9", false, "x\\x9b2J\xe9"}),
    [](const ::testing::TestParamInfo<PeerTextCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PeerTextBounds, StopsWhereTheBufferEndsAndReportsTheUsedBytes) {
  std::string text(100, '\x1b');
  // Each escape byte turns into two characters. Five pairs and the terminator would fill all 11
  // bytes, yet the output is expected to end after four pairs, with 4 input bytes used.
  char out[11];
  std::size_t consumed = 0;
  std::size_t length = visiblePeerText(out, sizeof out, text.data(), text.size(), true, &consumed);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(std::string(out), "^[^[^[^[");
}

}  // namespace
