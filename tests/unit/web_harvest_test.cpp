// Tests of page harvesting: the base that links are resolved against, and
// links found across blocks, appended to the name list in page order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan_link_cases.h"
#include "session/session.h"
#include "url/url.h"
#include "web/scan/scan.h"
#include "web/web.h"

namespace {

// The texts the name list gained while blocks were harvested.
std::vector<std::string> harvest(const char* host, const char* path, const std::vector<std::string>& blocks,
                                 int port = 80, bool secure = false) {
  nameListRewind();
  std::size_t before = 0;
  while (nameListNext() != nullptr) ++before;
  copyText(urlRecord.hostname, sizeof urlRecord.hostname, host);
  copyText(urlRecord.path, sizeof urlRecord.path, path);
  urlRecord.urlType = URL_HTTP;
  urlRecord.secure = secure ? 1 : 0;
  urlRecord.port = port;
  resetTagScanner();
  resetHarvest();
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

TEST_P(HarvestLinks, ResolvesAgainstThePage) {
  EXPECT_EQ(harvest("host", GetParam().path, GetParam().blocks), GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarvestLinks,
    ::testing::Values(
        HarvestCase{"RelativeAndRootRelative", "/dir/page.htm", {"<a href=\"x.htm\">x</a><img src=\"/pics/a.gif\">"},
                    {"http://host/dir/x.htm", "http://host/pics/a.gif"}},
        HarvestCase{"BackslashPathReadAsSlashes", "\\dir\\page.htm", {"<a href=\"x.htm\">"}, {"http://host/dir/x.htm"}},
        HarvestCase{"AbsoluteAndMail", "/p.htm", {"<a href=\"gopher://g/1\"><a href=\"mailto:me@x\">"}, {"gopher://g/1", ""}},
        HarvestCase{"TwiceListedTwice", "/", {"<a href=\"x.htm\"><a href=\"x.htm\">"}, {"http://host/x.htm", "http://host/x.htm"}},
        HarvestCase{"EmptyPathGivesRoot", "", {"<img src=\"a.gif\">"}, {"http://host/a.gif"}},
        HarvestCase{"TagSplitBetweenBlocks", "/d/e/f.htm", {"text <a hr", "ef=\"sp", "lit.htm\">more"}, {"http://host/d/e/split.htm"}},
        HarvestCase{"OneCharacterLinkDropped", "/p.htm", {"<a href=\"x \">"}, {}}),
    [](const ::testing::TestParamInfo<HarvestCase>& param) { return std::string(param.param.name); });

// The shared table: the page's URL in the URL record, the link harvested.
class HarvestLinkCase : public ::testing::TestWithParam<LinkCase> {};

TEST_P(HarvestLinkCase, ListsWhatTheLinkMeans) {
  LinkCasePage page = splitLinkCasePage(GetParam().page);
  EXPECT_EQ(harvest(page.host.c_str(), page.path.c_str(), {GetParam().tag}, page.port != 0 ? page.port : 80),
            std::vector<std::string>{GetParam().resolved});
}

INSTANTIATE_TEST_SUITE_P(Cases, HarvestLinkCase, ::testing::ValuesIn(kLinkCases), linkCaseName);

// The port the connection reached is the one in the links: the default one
// is left out, and only the low 16 bits of a larger number count.
TEST(HarvestPort, DefaultLeftOutOthersKept) {
  EXPECT_EQ(harvest("h", "/p.htm", {"<a href=\"x.htm\">"}, 80), std::vector<std::string>{"http://h/x.htm"});
  EXPECT_EQ(harvest("h", "/p.htm", {"<a href=\"x.htm\">"}, 65536 + 8080), std::vector<std::string>{"http://h:8080/x.htm"});
  EXPECT_EQ(harvest("h", "/p.htm", {"<a href=\"x.htm\">"}, 65536 + 80), std::vector<std::string>{"http://h/x.htm"});
  // A page that came over TLS: https, its own default port left out.
  EXPECT_EQ(harvest("h", "/p.htm", {"<a href=\"x.htm\">"}, 443, true), std::vector<std::string>{"https://h/x.htm"});
  EXPECT_EQ(harvest("h", "/p.htm", {"<a href=\"x.htm\">"}, 80, true), std::vector<std::string>{"https://h:80/x.htm"});
}

// A base element of one page is forgotten by the next.
TEST(HarvestReset, ForgetsTheBaseElement) {
  EXPECT_EQ(harvest("h", "/old/p.htm", {"<base href=\"/b/\"><a href=\"x.htm\">"}), std::vector<std::string>{"http://h/b/x.htm"});
  EXPECT_EQ(harvest("h", "/old/p.htm", {"<a href=\"x.htm\">"}), std::vector<std::string>{"http://h/old/x.htm"});
}

}  // namespace
