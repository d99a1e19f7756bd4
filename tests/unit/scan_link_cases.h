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
     "corvane http://host/pics/a.gif host/pics/a.gif"},
    {"ParentSegment", "http://host/sub/p.htm", "<a href=\"../index.html\">", "http://host/index.html",
     "corvane http://host/index.html host/index.html"},
    {"ParentPastRoot", "http://host/sub/p.htm", "<a href=\"/../../x.htm\">", "http://host/x.htm",
     "corvane http://host/x.htm host/x.htm"},
    {"DotSegments", "http://host/dir/p.htm", "<a href=\"./a/./x.htm\">", "http://host/dir/a/x.htm",
     "corvane http://host/dir/a/x.htm ./a/./x.htm"},
    {"DotSegmentsWithParent", "http://host/dir/p.htm", "<a href=\"a/b/../x.htm\">", "http://host/dir/a/x.htm",
     "corvane http://host/dir/a/x.htm a/x.htm"},
    {"PortKept", "http://127.0.0.1:8080/index.html", "<a href=\"sub/page2.html\">",
     "http://127.0.0.1:8080/sub/page2.html", "corvane http://127.0.0.1:8080/sub/page2.html sub/page2.html"},
    {"BracketedAddressKept", "http://[::1]:8080/d/p.htm", "<a href=\"/x.htm\">", "http://[::1]:8080/x.htm",
     "corvane 'http://[::1]:8080/x.htm' '[::1]_8080/x.htm'"},
    {"QueryKept", "http://host/dir/p.htm", "<a href=\"list.php?a=1&b=2\">", "http://host/dir/list.php?a=1&b=2",
     "corvane 'http://host/dir/list.php?a=1&b=2' 'list.php?a=1&b=2'"},
    {"QueryOnly", "http://host/dir/list.php?page=1", "<a href=\"?page=2\">", "http://host/dir/list.php?page=2",
     "corvane 'http://host/dir/list.php?page=2' '?page=2'"},
    {"RelativeLikeSchemeName", "http://host/dir/p.htm", "<a href=\"ftpfiles/a.zip\">", "http://host/dir/ftpfiles/a.zip",
     "corvane http://host/dir/ftpfiles/a.zip ftpfiles/a.zip"},
    {"AbsoluteHttpDotSegments", "http://host/dir/p.htm", "<a href=\"HTTP://elsewhere/x/../y.htm\">",
     "HTTP://elsewhere/y.htm", "corvane HTTP://elsewhere/y.htm HTTP://elsewhere/y.htm"},
    {"AbsoluteFtpPassed", "http://host/dir/p.htm", "<a href=\"ftp://ftp.example/pub/file.zip\">",
     "ftp://ftp.example/pub/file.zip", "corvane ftp://ftp.example/pub/file.zip ftp://ftp.example/pub/file.zip"},
    {"AbsoluteGopherPassed", "http://host/dir/p.htm", "<a href=\"gopher://gopher.example/1/menu\">",
     "gopher://gopher.example/1/menu", "corvane gopher://gopher.example/1/menu gopher://gopher.example/1/menu"},
    {"NetworkPath", "http://host/dir/p.htm", "<img src=\"//cdn.example/x.gif\">", "http://cdn.example/x.gif",
     "corvane http://cdn.example/x.gif cdn.example/x.gif"},
    {"NetworkPathPort", "http://host/dir/p.htm", "<img src=\"//u:pw@cdn.example:8443/x.gif\">",
     "http://u:pw@cdn.example:8443/x.gif", "corvane http://u:pw@cdn.example:8443/x.gif cdn.example_8443/x.gif"},
    {"EntityNamed", "http://host/dir/p.htm", "<a href=\"a.htm?x=1&amp;y=2\">", "http://host/dir/a.htm?x=1&y=2",
     "corvane 'http://host/dir/a.htm?x=1&y=2' 'a.htm?x=1&y=2'"},
    {"EntityDecimalAndHex", "http://host/dir/p.htm", "<a href=\"q.php?a&#38;b&#x26;c&#X26;d\">",
     "http://host/dir/q.php?a&b&c&d", "corvane 'http://host/dir/q.php?a&b&c&d' 'q.php?a&b&c&d'"},
    {"EntityNotAReference", "http://host/dir/p.htm", "<a href=\"a.htm?x=1&y=&amp\">", "http://host/dir/a.htm?x=1&y=&amp",
     "corvane 'http://host/dir/a.htm?x=1&y=&amp' 'a.htm?x=1&y=&amp'"},
    {"EntityFragment", "http://host/dir/p.htm", "<a href=\"a.htm&#35;part\">", "http://host/dir/a.htm",
     "corvane http://host/dir/a.htm a.htm"},
    {"EntityCharacter", "http://host/dir/p.htm", "<a href=\"caf&#233;.htm\">", "http://host/dir/caf\xc3\xa9.htm",
     "corvane http://host/dir/caf\xc3\xa9.htm caf\xc3\xa9.htm"},
    {"EntityControlLeftOut", "http://host/dir/p.htm", "<a href=\"a&#10;b.htm\">", "http://host/dir/a\nb.htm", ""},
    {"BaseAbsolute", "http://host/dir/p.htm", "<base href=\"http://other/b/\"><a href=\"x.htm\">",
     "http://other/b/x.htm", "corvane http://other/b/x.htm other/b/x.htm"},
    {"BaseRelative", "http://host/dir/p.htm", "<BASE HREF=\"../b/\"><a href=\"x.htm\">", "http://host/b/x.htm",
     "corvane http://host/b/x.htm host/b/x.htm"},
    {"BaseBelowThePage", "http://host/dir/p.htm", "<base href=\"sub/\"><img src=\"a.gif\">",
     "http://host/dir/sub/a.gif", "corvane http://host/dir/sub/a.gif sub/a.gif"},
    {"BaseFirstWins", "http://host/dir/p.htm", "<base href=\"/one/\"><base href=\"/two/\"><img src=\"a.gif\">",
     "http://host/one/a.gif", "corvane http://host/one/a.gif host/one/a.gif"},
    {"DirectoryLinkGetsIndex", "http://host/dir/p.htm", "<a href=\"sub/\">", "http://host/dir/sub/",
     "corvane http://host/dir/sub/ sub/index.htm"},
    {"ParentDirectoryGetsIndex", "http://host/dir/p.htm", "<a href=\"../\">", "http://host/",
     "corvane http://host/ host/index.htm"},
    {"FtpDirectoryGetsListing", "http://host/dir/p.htm", "<a href=\"ftp://h.example/pub/\">", "ftp://h.example/pub/",
     "corvane ftp://h.example/pub/ ftp://h.example/pub/00index.txt"},
    {"GopherMenuGetsFile", "http://host/dir/p.htm", "<a href=\"gopher://gopher.example/\">", "gopher://gopher.example/",
     "corvane gopher://gopher.example/ gopher://gopher.example/gopher.txt"},
    {"ServerOnlyGetsIndex", "http://host/dir/p.htm", "<a href=\"http://elsewhere.example\">",
     "http://elsewhere.example", "corvane http://elsewhere.example http://elsewhere.example/index.htm"},
    {"FtpWildcardLeftOut", "http://host/dir/p.htm", "<a href=\"ftp://h.example/pub/*\">", "ftp://h.example/pub/*", ""},
    {"FtpQuestionMarkLeftOut", "http://host/dir/p.htm", "<a href=\"ftp://h.example/pub/a?.txt\">",
     "ftp://h.example/pub/a?.txt", ""},
    {"FtpEncodedWildcardLeftOut", "http://host/dir/p.htm", "<a href=\"ftp://h.example/pub/%2a.zip\">",
     "ftp://h.example/pub/%2a.zip", ""},
    {"FtpPatternInDirectoryKept", "http://host/dir/p.htm", "<a href=\"ftp://h.example/p*b/readme.txt\">",
     "ftp://h.example/p*b/readme.txt", "corvane 'ftp://h.example/p*b/readme.txt' 'ftp://h.example/p*b/readme.txt'"},
    {"OptionLikeHostLeftOut", "http://host/dir/p.htm", "<a href=\"//-oevil/x\">", "http://-oevil/x", ""},
    {"ParentHostLeftOut", "http://host/dir/p.htm", "<a href=\"//../x\">", "http://../x", ""},
    {"NoNameWordLeftOut", "http://host/dir/p.htm", "<a href=\"nntp://news.example/NoFIleNaME\">",
     "nntp://news.example/NoFIleNaME", ""},
    {"ScriptNameLeftOut", "http://host/dir/p.htm", "<a href=\"./geturls.cmd\">", "http://host/dir/geturls.cmd", ""},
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
