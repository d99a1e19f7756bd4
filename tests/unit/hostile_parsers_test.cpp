// Cases the fuzz targets found or guard, kept as plain regression tests: what
// each parser of outside input gives for the inputs that once broke a rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_names.h"
#include "clients/clients.h"

namespace {

// A request buffer too small for the empty selector's LF CR was left holding
// a cut "\n" while the build reported failure; a caller that sent it anyway
// would have sent half a request.
TEST(HostileGopherRequest, TooSmallBufferForEmptySelectorStaysEmpty) {
  for (const char* path : {"/", "/1", "", "("}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{2}}) {
      char request[4] = {'x', 'x', 'x', 'x'};
      EXPECT_FALSE(buildGopherRequest(path, request, size)) << path << " " << size;
      EXPECT_EQ(request[0], '\0') << path << " " << size;
    }
    char request[3];
    EXPECT_TRUE(buildGopherRequest(path, request, sizeof request)) << path;
    EXPECT_EQ(std::string(request), "\n\r") << path;
  }
}

struct DaytimeTextCase {
  const char* name;
  const char* reply;
  bool text;
};

class HostileDaytimeTextTest : public ::testing::TestWithParam<DaytimeTextCase> {};

// The character test is exported for the fuzz target; these are its edges:
// the last two characters are never judged, everything before them is.
TEST_P(HostileDaytimeTextTest, JudgesEveryCharacterButTheLastTwo) {
  const DaytimeTextCase& c = GetParam();
  EXPECT_EQ(replyLooksLikeText(c.reply), c.text) << c.reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileDaytimeTextTest,
    ::testing::Values(DaytimeTextCase{"Text_Plain", "22 DEC 2026 15:19:33 UTC\r\n", true},
                      DaytimeTextCase{"Text_TabsAndFeeds", "Tue\tDec 22\v15:04:05\f2026\r\n", true},
                      DaytimeTextCase{"Control_Inside", "22 DEC 2026\x01 15:19:33\r\n", false},
                      DaytimeTextCase{"Delete_Inside", "22 DEC 2026 \x7f\r\n", false},
                      DaytimeTextCase{"HighBytes_Inside",
                                      "22 D\xc3\x89"
                                      "C 2026\r\n",
                                      false},
                      DaytimeTextCase{"Controls_InLastTwo", "22 DEC 2026 15:19:33\x01\x02", true},
                      DaytimeTextCase{"Controls_OnlyTwo", "\x01\x02", true}, DaytimeTextCase{"Text_Empty", "", true}),
    CaseName());

}  // namespace
