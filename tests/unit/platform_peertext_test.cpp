// Peer text made visible: no control byte of a peer reaches the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Checks three routines that deal with control bytes in untrusted text: one rewrites a run of
// bytes, one only answers whether such bytes are present, and one rewrites a name for a message.
// This helper runs the first with a buffer large enough for the table's texts, so it can also
// require that the whole input was consumed; the bounds test calls the routine directly to see it
// stop early.
std::string shown(const std::string& text, bool utf8) {
  char out[256];
  std::size_t consumed = 0;
  std::size_t length = visiblePeerText(out, sizeof out, text.data(), text.size(), utf8, &consumed);
  EXPECT_EQ(consumed, text.size());
  return std::string(out, length);
}

struct PeerTextCase {
  const char* name;
  // A std::string rather than a char pointer, because one case holds a NUL byte and needs its
  // length kept.
  std::string text;
  bool utf8;
  std::string expected;
};

class PeerText : public ::testing::TestWithParam<PeerTextCase> {};

TEST_P(PeerText, ShowsControlsVisibly) {
  EXPECT_EQ(shown(GetParam().text, GetParam().utf8), GetParam().expected);
}

// A CR stays when it ends the text or stands before LF; elsewhere it could move the cursor back
// over shown text, so it becomes ^M. In UTF-8 the pair C2 9B is one control character and is shown
// once as \x9b, while malformed sequences are shown byte by byte. Without UTF-8 the byte 9B is
// escaped but E9 passes as a letter.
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

// Each ESC becomes two characters, so four give 8. A fifth pair and the NUL would just fill the 11
// bytes, yet the stop comes before it: callers must go on from the consumed count and not expect a
// full buffer.
TEST(PeerTextBounds, StopsWhereTheBufferEndsAndReportsTheUsedBytes) {
  std::string text(100, '\x1b');
  char out[11];
  std::size_t consumed = 0;
  std::size_t length = visiblePeerText(out, sizeof out, text.data(), text.size(), true, &consumed);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(std::string(out), "^[^[^[^[");
}

// The one rule: which texts hold something the terminal would act on, by
// the locale's character set.
TEST(TerminalControls, OneRuleByLocale) {
  struct Case {
    std::string text;
    bool utf8;
    bool holds;
  };
  // The same bytes can change sides with the locale: E2 82 AC is one printable character in UTF-8,
  // but read singly its 82 is a control byte. TAB counts as a control here, although
  // visiblePeerText lets it through.
  const Case cases[] = {
      {"plain name.txt", true, false},  {"plain name.txt", false, false},
      {"tab\there", true, true},        {"line\n", false, true},
      {"del\x7f", true, true},          {std::string("nul\0", 4), false, true},
      {"raw\x9b", false, true},         {"raw\x9b", true, true},
      {"utf\xc2\x9b", true, true},      {"utf\xc2\x9b", false, true},
      {"caf\xc3\xa9", true, false},     {"caf\xc3\xa9", false, false},
      {"latin\xe9", false, false},      {"latin\xe9", true, true},
      {"euro\xe2\x82\xac", true, false}, {"euro\xe2\x82\xac", false, true},
      {"\xc0\xaf", true, true},         {"cut\xe2\x82", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holdsTerminalControls(c.text.data(), c.text.size(), c.utf8), c.holds) << c.text << " " << c.utf8;
  }
}

// A name in a message: TAB, CR and LF are shown too, not only the others.
TEST(TerminalControls, VisibleNameShowsLineBreaks) {
  char shown[64];
  // A result that does not fit gives an empty string, not a shortened name: "a^Ib" needs 5 bytes
  // and gets 3. With size 0 the returned pointer still reads as an empty string.
  EXPECT_STREQ(visibleName("a\tb\r\nc\x1b[2J", shown, sizeof shown), "a^Ib^M^Jc^[[2J");
  EXPECT_STREQ(visibleName("a\tb", shown, 3), "");
  EXPECT_STREQ(visibleName("ok", shown, 0), "");
}

}  // namespace

