// One table of links as pages write them, the URL of the page they stand
// on, what the link means there (what -g lists) and the download line
// linkshed writes for it with the page's URL as its reference. The scanner,
// the -g harvester and linkshed are each tested against the same table.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct LinkCase {
  const char* name;
  const char* page;        // the URL of the page
  const char* tag;         // the markup that holds the link
  const char* resolved;    // the link resolved against the page ("" for none)
  const char* scriptLine;  // linkshed's download line, "" when it writes none
};

inline const LinkCase kLinkCases[] = {
    {"UnquotedAtTagEnd", "http://host/dir/p.htm", "<img src=images/dot.gif>", "http://host/dir/images/dot.gif",
     "corvane http://host/dir/images/dot.gif images/dot.gif"},
    {"SingleQuoted", "http://host/dir/p.htm", "<img src='a.gif' alt=x>", "http://host/dir/a.gif",
     "corvane http://host/dir/a.gif a.gif"},
    {"BlanksInsideQuotes", "http://host/dir/p.htm", "<a href=\" x.htm \">", "http://host/dir/x.htm",
     "corvane http://host/dir/x.htm x.htm"},
    {"FragmentCut", "http://host/dir/p.htm", "<A HREF=\"Page.HTM#sec\">", "http://host/dir/Page.HTM",
     "corvane http://host/dir/Page.HTM Page.HTM"},
    {"RootRelative", "http://host/dir/p.htm", "<img src=\"/pics/a.gif\">", "http://host/pics/a.gif",
     "corvane http://host/pics/a.gif pics/a.gif"},
    {"ParentSegment", "http://host/sub/p.htm", "<a href=\"../index.html\">", "http://host/index.html", ""},
    {"ParentPastRoot", "http://host/sub/p.htm", "<a href=\"/../../x.htm\">", "http://host/x.htm", ""},
    {"DotSegments", "http://host/dir/p.htm", "<a href=\"./a/./x.htm\">", "http://host/dir/a/x.htm",
     "corvane http://host/dir/a/x.htm ./a/./x.htm"},
    {"DotSegmentsWithParent", "http://host/dir/p.htm", "<a href=\"a/b/../x.htm\">", "http://host/dir/a/x.htm", ""},
    {"PortKept", "http://127.0.0.1:8080/index.html", "<a href=\"sub/page2.html\">",
     "http://127.0.0.1:8080/sub/page2.html", "corvane http://127.0.0.1:8080/sub/page2.html sub/page2.html"},
    {"BracketedAddressKept", "http://[::1]:8080/d/p.htm", "<a href=\"/x.htm\">", "http://[::1]:8080/x.htm",
     "corvane 'http://[::1]:8080/x.htm' x.htm"},
    {"QueryKept", "http://host/dir/p.htm", "<a href=\"list.php?a=1&b=2\">", "http://host/dir/list.php?a=1&b=2",
     "corvane 'http://host/dir/list.php?a=1&b=2' 'list.php?a=1&b=2'"},
    {"QueryOnly", "http://host/dir/list.php?page=1", "<a href=\"?page=2\">", "http://host/dir/list.php?page=2",
     "corvane 'http://host/dir/list.php?page=2' '?page=2'"},
    {"RelativeLikeSchemeName", "http://host/dir/p.htm", "<a href=\"ftpfiles/a.zip\">", "http://host/dir/ftpfiles/a.zip",
     "corvane http://host/dir/ftpfiles/a.zip ftpfiles/a.zip"},
    {"AbsoluteHttpPassed", "http://host/dir/p.htm", "<a href=\"HTTP://elsewhere/x/../y.htm\">",
     "HTTP://elsewhere/x/../y.htm", ""},
    {"AbsoluteFtpPassed", "http://host/dir/p.htm", "<a href=\"ftp://ftp.example/pub/file.zip\">",
     "ftp://ftp.example/pub/file.zip", "corvane ftp://ftp.example/pub/file.zip ftp://ftp.example/pub/file.zip"},
    {"AbsoluteGopherPassed", "http://host/dir/p.htm", "<a href=\"gopher://gopher.example/1/menu\">",
     "gopher://gopher.example/1/menu", "corvane gopher://gopher.example/1/menu gopher://gopher.example/1/menu"},
    {"NetworkPath", "http://host/dir/p.htm", "<img src=\"//cdn.example/x.gif\">", "http://cdn.example/x.gif", ""},
    {"MailtoEmpty", "http://host/dir/p.htm", "<a href=\"mailto:someone@example.org\">", "",
     "corvane  mailto:someone@example.org"},
    {"UnfetchableSchemeEmpty", "http://host/dir/p.htm", "<a href=\"javascript:void(0)\">", "", ""},
    {"BaseWithoutPath", "http://host", "<a href=\"x.htm\">", "http://host/x.htm", "corvane http://host/x.htm x.htm"},
};

inline std::string linkCaseName(const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; }

// The parts of a case's page URL as the URL record holds them: the host
// (an IPv6 address in its brackets), the port (0 when none) and the path.
struct LinkCasePage {
  std::string host;
  int port = 0;
  std::string path;
};

inline LinkCasePage splitLinkCasePage(const std::string& url) {
  LinkCasePage page;
  std::string rest = url.substr(url.find("//") + 2);
  std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  page.path = slash == std::string::npos ? "" : rest.substr(slash);
  std::size_t close = authority.find(']');
  std::size_t colon = authority.find(':', close == std::string::npos ? 0 : close);
  page.host = authority.substr(0, colon);
  if (colon != std::string::npos) page.port = std::stoi(authority.substr(colon + 1));
  return page;
}
