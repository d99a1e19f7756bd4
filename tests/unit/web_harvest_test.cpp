// Tests of page harvesting: the base that links are resolved against, and
// links found across blocks, appended to the name list in page order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"
#include "web/scan/scan.h"
#include "web/web.h"

namespace {

// The texts the name list gained while blocks were harvested.
std::vector<std::string> harvest(const char* host, const char* path, const std::vector<std::string>& blocks) {
  nameListRewind();
  std::size_t before = 0;
  while (nameListNext() != nullptr) ++before;
  copyText(urlRecord.hostname, sizeof urlRecord.hostname, host);
  copyText(urlRecord.path, sizeof urlRecord.path, path);
  resetTagScanner();
  for (const std::string& block : blocks) harvestLinks(block.data(), block.size());
  std::vector<std::string> added;
  nameListRewind();
  std::size_t index = 0;
  for (const char* text = nameListNext(); text != nullptr; text = nameListNext(), ++index) {
    if (index >= before) added.emplace_back(text);
  }
  return added;
}

struct HarvestCase {
  const char* name;
  const char* path;
  std::vector<std::string> blocks;
  std::vector<std::string> links;
};

class HarvestLinks : public ::testing::TestWithParam<HarvestCase> {};

TEST_P(HarvestLinks, ResolvesAgainstThePageDirectory) {
  EXPECT_EQ(harvest("host", GetParam().path, GetParam().blocks), GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarvestLinks,
    ::testing::Values(
        HarvestCase{"RelativeAndLeadingSlash", "/dir/page.htm", {"<a href=\"x.htm\">x</a><img src=\"/pics/a.gif\">"},
                    {"http://host/dir/x.htm", "http://host/dir/pics/a.gif"}},
        HarvestCase{"ParentNotNormalised", "/dir/page.htm", {"<a href=\"../x.htm\">"}, {"http://host/dir/../x.htm"}},
        HarvestCase{"AbsoluteAndMail", "/p.htm", {"<a href=\"gopher://g/1\"><a href=\"mailto:me@x\">"}, {"gopher://g/1", ""}},
        HarvestCase{"TwiceListedTwice", "/", {"<a href=\"x.htm\"><a href=\"x.htm\">"}, {"http://host/x.htm", "http://host/x.htm"}},
        HarvestCase{"EmptyPathGivesRoot", "", {"<img src=\"a.gif\">"}, {"http://host/a.gif"}},
        HarvestCase{"TagSplitBetweenBlocks", "/d/e/f.htm", {"text <a hr", "ef=\"sp", "lit.htm\">more"}, {"http://host/d/e/split.htm"}},
        HarvestCase{"OneCharacterLinkDropped", "/p.htm", {"<a href=\"x \">"}, {}}),
    [](const ::testing::TestParamInfo<HarvestCase>& param) { return std::string(param.param.name); });

}  // namespace
