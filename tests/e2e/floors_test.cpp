// The floors of src/: linkshed carries none of corvane's run services, and a
// floor's include view holds no header of a floor above it, so an include
// that runs back up does not compile.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

// The code and data an archive or program defines: its global text, data,
// read-only and zeroed symbols (templates' and the compiler's weak ones,
// which any program may hold, are passed over).
std::set<std::string> definedSymbols(const std::string& file) {
  RunOptions options;
  options.args = {"--defined-only", "--format=posix", file};
  RunResult result = runProgram(findCommand("nm"), options);
  EXPECT_EQ(result.status, 0) << "nm " << file << ": " << result.err;
  std::set<std::string> names;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, type;
    fields >> name >> type;
    if (type.size() == 1 && std::string("TDBR").find(type[0]) != std::string::npos) names.insert(name);
  }
  return names;
}

TEST(Floors, LinkshedHoldsNoRunService) {
  if (!commandExists("nm")) GTEST_SKIP() << "nm is not installed (package binutils)";
  std::set<std::string> program = definedSymbols(linkshedPath());
  ASSERT_FALSE(program.empty());
  for (const char* floor : {"app", "session", "net", "clients", "ftp", "web", "news"}) {
    std::string archive = std::string(FLOOR_ARCHIVE_DIR) + "/lib" + floor + ".a";
    std::set<std::string> own = definedSymbols(archive);
    EXPECT_FALSE(own.empty()) << archive;
    for (const std::string& name : own) {
      EXPECT_EQ(program.count(name), 0u) << "linkshed holds " << name << " of " << floor;
    }
  }
}

struct UpwardCase {
  const char* name;
  // The floor and the views it sees (its own and those of the floors below).
  std::vector<const char*> views;
  const char* header;  // a header of a floor above it
};

class FloorsInclude : public ::testing::TestWithParam<UpwardCase> {};

// Compiles a file holding only the include, with the floor's views; the
// compiler's status.
int compileInclude(const std::vector<const char*>& views, const std::string& header, const std::string& dir) {
  RunOptions options;
  options.dir = dir;
  options.files = {{"probe.cpp", "#include \"" + header + "\"\n"}};
  options.args = {"-std=c++20", "-fsyntax-only", "-fdiagnostics-color=never"};
  for (const char* view : views) options.args.push_back(std::string("-I") + FLOOR_VIEW_DIR + "/" + view);
  options.args.push_back("probe.cpp");
  return runProgram(CXX_COMPILER_PATH, options).status;
}

TEST_P(FloorsInclude, UpwardIncludeDoesNotCompile) {
  const UpwardCase& c = GetParam();
  TempDir dir;
  EXPECT_NE(compileInclude(c.views, c.header, dir.path), 0) << c.header << " reached from " << c.views[0];
  // The same include with the header's own floor in view compiles, so the
  // refusal is the floor's and not the probe's.
  std::vector<const char*> all = {"app", "clients", "ftp", "web", "news", "session", "url", "scan", "net", "platform"};
  EXPECT_EQ(compileInclude(all, c.header, dir.path), 0) << c.header;
}

INSTANTIATE_TEST_SUITE_P(
    Views, FloorsInclude,
    ::testing::Values(UpwardCase{"PlatformToNet", {"platform"}, "net/net.h"},
                      UpwardCase{"NetToSession", {"net", "platform"}, "session/session.h"},
                      UpwardCase{"SessionToUrl", {"session", "net", "platform"}, "url/url.h"},
                      UpwardCase{"UrlToSession", {"url", "platform"}, "session/session.h"},
                      UpwardCase{"ScanToWeb", {"scan", "platform"}, "web/web.h"},
                      UpwardCase{"FtpToNews", {"ftp", "session", "url", "net", "platform"}, "news/news.h"},
                      UpwardCase{"NewsToFtp", {"news", "session", "url", "net", "platform"}, "ftp/ftp.h"},
                      UpwardCase{"ClientsToApp", {"clients", "session", "url", "net", "platform"}, "app/app.h"},
                      UpwardCase{"LinkshedToSession", {"linkshedtool", "url", "scan", "platform"},
                                 "session/session.h"}),
    CaseName());

}  // namespace
