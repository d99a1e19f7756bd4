// The scheme table, the field scanners and the grammar of every scheme,
// observed through the URL record.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "environment.h"
#include "harness.h"
#include "session/session.h"

namespace {

// No credentials file and the default anonymous password, whatever the
// environment of the test run holds.
class UrlTest : public ::testing::Test {
 protected:
  NoCredentialSettings environment_;
  UrlRecord record{};
};

// One URL and the record it must give.
struct UrlCase {
  const char* url;
  int result;
  int type;
  const char* hostname;
  std::int32_t port;
  const char* path;
  const char* username;
  const char* password;
  std::int32_t startNum;
  std::int32_t endNum;
};

void expectRecord(const UrlCase& c, UrlRecord& r) {
  SCOPED_TRACE(c.url);
  ASSERT_EQ(parseUrl(c.url, &r), c.result);
  if (c.result == 0) return;
  EXPECT_EQ(r.urlType, c.type);
  EXPECT_STREQ(r.hostname, c.hostname);
  EXPECT_EQ(r.port, c.port);
  EXPECT_STREQ(r.path, c.path);
  EXPECT_STREQ(r.username, c.username);
  EXPECT_STREQ(r.password, c.password);
  EXPECT_EQ(r.startNum, c.startNum);
  EXPECT_EQ(r.endNum, c.endNum);
}

void expectTable(const std::vector<UrlCase>& table) {
  for (const UrlCase& c : table) {
    UrlRecord r{};
    // Garbage from an earlier parse must be cleared by parseUrl.
    std::memset(&r, 'x', sizeof r);
    expectRecord(c, r);
  }
}

TEST_F(UrlTest, MatchSchemeTakesAnyCaseAndEitherSeparator) {
  struct Case {
    const char* text;
    const char* word;
    int result;
    const char* rest;
  };
  const Case cases[] = {
      {"http://host", "http:", 1, "host"},
      {"HTTP://host", "http:", 1, "host"},
      {"hTtP://Host", "http:", 1, "Host"},
      {"http:\\\\host", "http:", 1, "host"},
      {"http:/\\host", "http:", 1, "host"},
      {"http:\\/host", "http:", 1, "host"},
      {"http:/host", "http:", 0, nullptr},
      {"http:host", "http:", 0, nullptr},
      {"http//host", "http:", 0, nullptr},
      {"http:", "http:", 0, nullptr},
      {"http:/", "http:", 0, nullptr},
      {"htt", "http:", 0, nullptr},
      {"", "http:", 0, nullptr},
      {"https://host", "http:", 0, nullptr},
      {"mailto://x", "http:", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* position = c.text;
    ASSERT_EQ(matchScheme(&position, c.word), c.result);
    if (c.result) {
      EXPECT_STREQ(position, c.rest);
    } else {
      EXPECT_EQ(position, c.text);
    }
  }
}

TEST_F(UrlTest, UnknownSchemesAreRefusedAndClearTheRecord) {
  for (const char* url : {"mailto:someone@example.org", "mailto://someone@example.org", "http:/host/x",
                          "shttp://host/", "httpss://host/", "news://host", "popmails://host", "nntp5://host", "host/path", "", "://host"}) {
    SCOPED_TRACE(url);
    std::memset(&record, 'x', sizeof record);
    EXPECT_EQ(parseUrl(url, &record), 0);
    EXPECT_EQ(record.urlType, 0);
    EXPECT_STREQ(record.hostname, "");
  }
  EXPECT_EQ(parseUrl(nullptr, &record), 0);
}

TEST_F(UrlTest, DefaultPortsFollowTheSchemeCode) {
  const std::pair<int, int> ports[] = {{URL_HTTP, 80},   {URL_TIME, 13},   {URL_FTP, 21},
                                       {URL_NNTP, 119},  {URL_POPMAIL, 110}, {URL_GOPHER, 70},
                                       {URL_FINGER, 79}, {URL_TELNET, 23}, {URL_FILE, 0},
                                       {URL_NONE, 0},    {200, 0}};
  for (const auto& [type, port] : ports) EXPECT_EQ(defaultPort(static_cast<std::uint8_t>(type)), port) << type;
}

// The TLS schemes run the grammar of their plain scheme, are marked secure
// and have default ports of their own; the plain ones are never secure.
TEST_F(UrlTest, TlsSchemesUseThePlainGrammars) {
  expectTable({
      {"https://host/a/b.html", 1, URL_HTTP, "host", 0, "/a/b.html", "", "", 0, 0},
      {"HTTPS://[::1]:8443/x", 1, URL_HTTP, "[::1]", 8443, "/x", "", "", 0, 0},
      {"pops://joe:pw@host/3:7", 1, URL_POPMAIL, "host", 0, "", "joe", "pw", 3, 7},
      {"nntps://host/comp.lang.c/10:20", 1, URL_NNTP, "host", 0, "comp.lang.c", "", "", 10, 20},
      {"nntps://host", 1, URL_NNTP, "host", 0, "GeTlIsT", "", "", 0, 0},
  });
  struct Default {
    const char* url;
    int secure;
    int port;
  };
  const Default defaults[] = {{"https://h/", 1, 443}, {"pops://u:p@h", 1, 995},    {"nntps://h/g", 1, 563},
                              {"http://h/", 0, 80},   {"popmail://u:p@h", 0, 110}, {"nntp://h/g", 0, 119}};
  for (const Default& d : defaults) {
    SCOPED_TRACE(d.url);
    ASSERT_EQ(parseUrl(d.url, &record), 1);
    EXPECT_EQ(record.secure, d.secure);
    EXPECT_EQ(recordDefaultPort(&record), d.port);
  }
  // A refused secure URL leaves the record as empty as any refused one.
  EXPECT_EQ(parseUrl("https://[::1/x", &record), 0);
  EXPECT_EQ(record.secure, 0);
}

TEST_F(UrlTest, UserPassScanner) {
  struct Case {
    const char* text;
    int result;
    const char* username;
    const char* password;
    const char* rest;
  };
  const Case cases[] = {
      {"user:pw@host/x", 1, "user", "pw", "host/x"},
      {"user@host/x", 1, "user", "", "host/x"},
      {":pw@host", 1, "", "pw", "host"},
      {"@host", 1, "", "", "host"},
      {"user:pw@host", 1, "user", "pw", "host"},
      {"user:pw@host\\x", 1, "user", "pw", "host\\x"},
      // Quoted: ':', '@', '/' and '\' belong to the password.
      {"u:'p:@/\\x'@host/", 1, "u", "p:@/\\x", "host/"},
      {"u:'a/b'@host/x", 1, "u", "a/b", "host/x"},
      {"u:'a\\b'@host\\x", 1, "u", "a\\b", "host\\x"},
      {"u:'ab'cd@host/", 1, "u", "abcd", "host/"},
      {"u:''@host", 1, "u", "", "host"},
      // A missing closing quote runs the password to the end of the text.
      {"u:'abc@host", 1, "u", "abc@host", ""},
      // Unquoted, the password runs to the last '@' in front of the first
      // separator, so ':' and '@' in it stay in it; the user name ends at
      // the first ':'.
      {"bob:se:cret@127.0.0.1:1/", 1, "bob", "se:cret", "127.0.0.1:1/"},
      {"bob:p@ss@host/x@y", 1, "bob", "p@ss", "host/x@y"},
      {"bob:a:b@c@host\\x", 1, "bob", "a:b@c", "host\\x"},
      {"bob@corp:pw@host", 1, "bob@corp", "pw", "host"},
      {"a@b@host:21", 1, "a@b", "", "host:21"},
      {"u:'q@:'x@y@host/", 1, "u", "q@:x@y", "host/"},
      // An '@' behind the first slash is part of the path.
      {"host/a@b", 0, "", "", "host/a@b"},
      {"host/dir/u:p@x", 0, "", "", "host/dir/u:p@x"},
      {"host", 0, "", "", "host"},
      {"", 0, "", "", ""},
      {"host:80/x", 0, "", "", "host:80/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UrlRecord r{};
    const char* position = c.text;
    ASSERT_EQ(parseUserPass(&position, &r), c.result);
    EXPECT_STREQ(r.username, c.username);
    EXPECT_STREQ(r.password, c.password);
    EXPECT_STREQ(position, c.rest);
  }
}

TEST_F(UrlTest, HostAndPortScanners) {
  struct Case {
    const char* text;
    const char* hostname;
    int portResult;
    std::int32_t port;
    const char* rest;
  };
  const Case cases[] = {
      {"host:8080/x", "host", 1, 8080, "/x"},
      {"host:/x", "host", 1, 0, "/x"},
      {"host:abc", "host", -1, 0, ":abc"},
      {"host/x", "host", 0, 0, "/x"},
      {"host\\x", "host", 0, 0, "\\x"},
      {"192.168.1.10:21", "192.168.1.10", 1, 21, ""},
      {"", "", 0, 0, ""},
      {":99", "", 1, 99, ""},
      // A port is a number from 1 to 65535; anything else is refused,
      // never wrapped into or taken for some other port.
      {"host:65535", "host", 1, 65535, ""},
      {"host:1", "host", 1, 1, ""},
      {"host:0", "host", -1, 0, ":0"},
      {"host:65536", "host", -1, 0, ":65536"},
      {"host:99999", "host", -1, 0, ":99999"},
      {"host:80x/", "host", -1, 0, ":80x/"},
      {"host:2147483647", "host", -1, 0, ":2147483647"},
      {"host:0000000000000080", "host", 1, 80, ""},
      // Past 32 bits: refused, not wrapped into a small port.
      {"host:2147483648", "host", -1, 0, ":2147483648"},
      {"host:4294967376", "host", -1, 0, ":4294967376"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UrlRecord r{};
    const char* position = c.text;
    ASSERT_EQ(parseHost(&position, &r), 1);
    EXPECT_STREQ(r.hostname, c.hostname);
    EXPECT_EQ(parsePort(&position, &r), c.portResult);
    EXPECT_EQ(r.port, c.port);
    EXPECT_STREQ(position, c.rest);
  }
}

TEST_F(UrlTest, NumberScannerSaturates) {
  struct Case {
    const char* text;
    int result;
    std::int32_t value;
    const char* rest;
  };
  const Case cases[] = {
      {"123x", 1, 123, "x"},
      {"x", 1, 0, "x"},
      {"", 1, 0, ""},
      {"2147483647", 1, INT32_MAX, ""},
      {"2147483648:5", 0, INT32_MAX, ":5"},
      {"99999999999999999999999999", 0, INT32_MAX, ""},
      {"-5", 1, 0, "-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* position = c.text;
    std::int32_t value = -1;
    EXPECT_EQ(scanNumber(&position, &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(position, c.rest);
  }
}

TEST_F(UrlTest, HttpGrammar) {
  expectTable({
      {"http://host/dir/page.htm", 1, URL_HTTP, "host", 0, "/dir/page.htm", "", "", 0, 0},
      {"HTTP://Host/Dir/Page.htm", 1, URL_HTTP, "Host", 0, "/Dir/Page.htm", "", "", 0, 0},
      {"http:\\\\host\\dir\\page.htm", 1, URL_HTTP, "host", 0, "\\dir\\page.htm", "", "", 0, 0},
      {"http:/\\host/dir", 1, URL_HTTP, "host", 0, "/dir", "", "", 0, 0},
      {"http://host:8080/x", 1, URL_HTTP, "host", 8080, "/x", "", "", 0, 0},
      {"http://host:/x", 1, URL_HTTP, "host", 0, "/x", "", "", 0, 0},
      {"http://host:abc/x", 0, 0, "", 0, "", "", "", 0, 0},
      {"http://host", 1, URL_HTTP, "host", 0, "", "", "", 0, 0},
      {"http://host/", 1, URL_HTTP, "host", 0, "/", "", "", 0, 0},
      {"http://", 0, 0, "", 0, "", "", "", 0, 0},
      {"http://:8080/x", 0, 0, "", 0, "", "", "", 0, 0},
      {"http://10.0.0.1:81/", 1, URL_HTTP, "10.0.0.1", 81, "/", "", "", 0, 0},
      {"http://user:pw@host/x", 1, URL_HTTP, "host", 0, "/x", "user", "pw", 0, 0},
      {"http://user@host/x", 1, URL_HTTP, "host", 0, "/x", "user", "", 0, 0},
      {"http://u:'p:@/x'@host:81/y", 1, URL_HTTP, "host", 81, "/y", "u", "p:@/x", 0, 0},
      {"http://host/a@b", 1, URL_HTTP, "host", 0, "/a@b", "", "", 0, 0},
      {"http://host/cgi?to=a@b.c", 1, URL_HTTP, "host", 0, "/cgi?to=a@b.c", "", "", 0, 0},
      // An unclosed quote takes the rest for the password: no host is left.
      {"http://u:'abc@host", 0, 0, "", 0, "", "", "", 0, 0},
      {"http://host:99999/", 0, 0, "", 0, "", "", "", 0, 0},
      {"http://host:2147483648/", 0, 0, "", 0, "", "", "", 0, 0},
      {"http:/host/x", 0, 0, "", 0, "", "", "", 0, 0},
  });
}

// A bracketed IPv6 literal is one host in every grammar, brackets kept (the
// connection reads it, the Host line and the harvested links show it); its
// ':' never starts a port. A bracket that does not close before the first
// separator refuses the URL.
TEST_F(UrlTest, BracketedHostsInEveryGrammar) {
  expectTable({
      {"http://[::1]:8080/x", 1, URL_HTTP, "[::1]", 8080, "/x", "", "", 0, 0},
      {"http://[2001:db8::1]/", 1, URL_HTTP, "[2001:db8::1]", 0, "/", "", "", 0, 0},
      {"http://[::1]", 1, URL_HTTP, "[::1]", 0, "", "", "", 0, 0},
      {"http://u:p:w@[::1]:81/x", 1, URL_HTTP, "[::1]", 81, "/x", "u", "p:w", 0, 0},
      {"http:\\\\[::1]\\x", 1, URL_HTTP, "[::1]", 0, "\\x", "", "", 0, 0},
      {"ftp://[::1]:2121/pub/a.txt", 1, URL_FTP, "[::1]", 2121, "/pub/a.txt", "anonymous", "pcguest@", 0, 0},
      {"ftp://bob:pw@[fe80::1%lo]/", 1, URL_FTP, "[fe80::1%lo]", 0, "/", "bob", "pw", 0, 0},
      {"nntp://[::1]:119/comp.lang.c/10:20", 1, URL_NNTP, "[::1]", 119, "comp.lang.c", "", "", 10, 20},
      {"nntp://[::1]", 1, URL_NNTP, "[::1]", 0, "GeTlIsT", "", "", 0, 0},
      {"gopher://[::1]:70/1/x", 1, URL_GOPHER, "[::1]", 70, "/1/x", "", "", 0, 0},
      {"gopher://[::1]", 0, 0, "", 0, "", "", "", 0, 0},
      {"popmail://joe:pw@[2001:db8::1]:110/3:7", 1, URL_POPMAIL, "[2001:db8::1]", 110, "", "joe", "pw", 3, 7},
      {"time://[::1]:13", 1, URL_TIME, "[::1]", 13, "", "", "", 0, 0},
      {"finger://joe@[::1]", 1, URL_FINGER, "[::1]", 0, "", "joe", "", 0, 0},
      {"finger://[::1]:79/ann", 1, URL_FINGER, "[::1]", 79, "", "ann", "", 0, 0},
      {"http://[::1/x]", 0, 0, "", 0, "", "", "", 0, 0},
      {"ftp://[::1", 0, 0, "", 0, "", "", "", 0, 0},
      {"time://[", 0, 0, "", 0, "", "", "", 0, 0},
  });
}

TEST_F(UrlTest, FtpGrammar) {
  expectTable({
      {"ftp://host", 1, URL_FTP, "host", 0, "/", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/", 1, URL_FTP, "host", 0, "/", "anonymous", "pcguest@", 0, 0},
      {"ftp://host\\", 1, URL_FTP, "host", 0, "\\", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/pub/file.txt", 1, URL_FTP, "host", 0, "/pub/file.txt", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/pub/", 1, URL_FTP, "host", 0, "/pub", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/pub\\", 1, URL_FTP, "host", 0, "/pub", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/pub//", 1, URL_FTP, "host", 0, "/pub/", "anonymous", "pcguest@", 0, 0},
      {"ftp://host/*.zip", 1, URL_FTP, "host", 0, "/*.zip", "anonymous", "pcguest@", 0, 0},
      {"ftp://host:2121", 1, URL_FTP, "host", 2121, "/", "anonymous", "pcguest@", 0, 0},
      {"ftp://host:2121/", 1, URL_FTP, "host", 2121, "/", "anonymous", "pcguest@", 0, 0},
      {"ftp://host:2121/d/f", 1, URL_FTP, "host", 2121, "/d/f", "anonymous", "pcguest@", 0, 0},
      {"FTP:\\\\host\\d\\f", 1, URL_FTP, "host", 0, "\\d\\f", "anonymous", "pcguest@", 0, 0},
      {"ftp://user:pw@host/f", 1, URL_FTP, "host", 0, "/f", "user", "pw", 0, 0},
      {"ftp://user@host/f", 1, URL_FTP, "host", 0, "/f", "user", "", 0, 0},
      // Only a password: neither the file nor the anonymous login is used.
      {"ftp://:pw@host/f", 1, URL_FTP, "host", 0, "/f", "", "pw", 0, 0},
      {"ftp://u:'a/b'@host/f", 1, URL_FTP, "host", 0, "/f", "u", "a/b", 0, 0},
      {"ftp://host:9999999999/", 0, 0, "", 0, "", "", "", 0, 0},
  });
}

TEST_F(UrlTest, AnonymousPasswordIsASetting) {
  setenv("CORVANE_ANONYMOUS_PASSWORD", "me@example.org", 1);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "anonymous");
  EXPECT_STREQ(record.password, "me@example.org");

  setenv("CORVANE_ANONYMOUS_PASSWORD", "", 1);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.password, "pcguest@");

  unsetenv("CORVANE_ANONYMOUS_PASSWORD");
  EXPECT_STREQ(anonymousPassword(), "pcguest@");
}

TEST_F(UrlTest, NntpGrammar) {
  expectTable({
      {"nntp://news", 1, URL_NNTP, "news", 0, "GeTlIsT", "", "", 0, 0},
      {"nntp://news/", 1, URL_NNTP, "news", 0, "GeTlIsT", "", "", 0, 0},
      {"nntp://news\\", 1, URL_NNTP, "news", 0, "GeTlIsT", "", "", 0, 0},
      {"nntp://news:1119", 1, URL_NNTP, "news", 1119, "GeTlIsT", "", "", 0, 0},
      {"nntp://news:1119/", 1, URL_NNTP, "news", 1119, "GeTlIsT", "", "", 0, 0},
      {"nntp://news/comp.os.linux", 1, URL_NNTP, "news", 0, "comp.os.linux", "", "", 0, 0},
      {"nntp://news:1119/comp.os", 1, URL_NNTP, "news", 1119, "comp.os", "", "", 0, 0},
      {"nntp://news/comp.os/", 1, URL_NNTP, "news", 0, "comp.os", "", "", 0, 0},
      {"nntp://news/comp.os/10", 1, URL_NNTP, "news", 0, "comp.os", "", "", 10, 0},
      {"nntp://news/comp.os/10:20", 1, URL_NNTP, "news", 0, "comp.os", "", "", 10, 20},
      {"nntp://news/comp.os/:50", 1, URL_NNTP, "news", 0, "comp.os", "", "", 0, 50},
      {"nntp://news\\comp.os\\5:6", 1, URL_NNTP, "news", 0, "comp.os", "", "", 5, 6},
      {"nntp://news/g/10:20/ignored", 1, URL_NNTP, "news", 0, "g", "", "", 10, 20},
      // Past 32 bits stands for "higher than any number".
      {"nntp://news/g/99999999999:5", 1, URL_NNTP, "news", 0, "g", "", "", INT32_MAX, 5},
      {"nntp://news/g/1:99999999999", 1, URL_NNTP, "news", 0, "g", "", "", 1, INT32_MAX},
      {"nntp://news:99999999999/g", 0, 0, "", 0, "", "", "", 0, 0},
  });
}

TEST_F(UrlTest, NntpFilters) {
  struct Case {
    const char* url;
    std::vector<std::string> filters;
  };
  const Case cases[] = {
      {"nntp://news/comp.os/10:20,-foo,+bar", {"-FOO", "+BAR"}},
      {"nntp://news/comp.os/10:20 linux", {"LINUX"}},
      {"nntp://news/g/1 foo bar,Baz", {"FOO BAR", "BAZ"}},
      {"nntp://news/g/1,a,", {"A", ""}},
      {"nntp://news/g/1,", {""}},
      {"nntp://news/g/1,,x", {"", "X"}},
      {"nntp://news/g/1,`a,b`c,d", {"A,BC", "D"}},
      {"nntp://news/g/1,-`x, y`", {"-X, Y"}},
      {"nntp://news/g/1,`abc,def", {"ABC,DEF"}},
      {"nntp://news/g/:9,Ümlaut-ß", {"ÜMLAUT-ß"}},
      {"nntp://news/g/1x,foo", {}},
      {"nntp://news/g/1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(parseUrl(c.url, &record), 1);
    ASSERT_EQ(record.toParse, static_cast<std::int32_t>(c.filters.size()));
    for (std::size_t i = 0; i < c.filters.size(); i++) EXPECT_EQ(record.filters[i], c.filters[i]) << i;
    for (std::size_t i = c.filters.size(); i < FILTER_COUNT; i++) EXPECT_STREQ(record.filters[i], "") << i;
  }
}

std::string filterUrl(int entries) {
  std::string url = "nntp://news/comp.os/1:2";
  for (int i = 0; i < entries; i++) url += ",s" + std::to_string(i);
  return url;
}

TEST_F(UrlTest, TwentyFiltersAreAccepted) {
  ASSERT_EQ(parseUrl(filterUrl(20).c_str(), &record), 1);
  EXPECT_EQ(record.toParse, 20);
  for (int i = 0; i < 20; i++) {
    std::string filter = "S";
    filter += std::to_string(i);
    EXPECT_EQ(record.filters[i], filter);
  }
  // The fields behind the filters are untouched by the twentieth entry.
  EXPECT_EQ(record.startNum, 1);
  EXPECT_EQ(record.endNum, 2);
  EXPECT_STREQ(record.username, "");
}

TEST_F(UrlTest, TwentyFirstFilterIsRefusedWithItsOwnMessage) {
  EXPECT_EQ(parseUrl(filterUrl(21).c_str(), &record), 0);
  EXPECT_STREQ(urlRefusal(), "Error:20 things to look for max");
  // A trailing comma behind the twentieth entry is a twenty-first entry.
  EXPECT_EQ(parseUrl((filterUrl(20) + ",").c_str(), &record), 0);
  EXPECT_STREQ(urlRefusal(), "Error:20 things to look for max");
  // The next URL starts afresh.
  EXPECT_EQ(parseUrl(filterUrl(20).c_str(), &record), 1);
}

// The message a refused URL ends with names the part that is wrong.
TEST_F(UrlTest, RefusalNamesWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"htp://x", "Error parsing URL: unsupported scheme htp: (corvane --help lists the schemes)"},
      {"SFTP://x/y", "Error parsing URL: unsupported scheme SFTP: (corvane --help lists the schemes)"},
      {"mailto:someone@example.org", "Error parsing URL: unsupported scheme mailto: (corvane --help lists the schemes)"},
      {"http//x", "Error parsing URL: no scheme (a URL starts with one, such as http://)"},
      {"www.example.org", "Error parsing URL: no scheme (a URL starts with one, such as http://)"},
      {"://host", "Error parsing URL: no scheme (a URL starts with one, such as http://)"},
      {"\x1b[2J:x", "Error parsing URL: no scheme (a URL starts with one, such as http://)"},
      {"http:/host/x", "Error parsing URL: http: is not followed by //"},
      {"", "Error parsing URL: no URL given"},
      {"http://", "Error parsing URL: no host"},
      {"ftp://u:p@/x", "Error parsing URL: no host"},
      {"finger://", "Error parsing URL: no host"},
      {"popmail://", "Error parsing URL: no host"},
      {"http://h:99999/", "Error parsing URL: bad port number (a port is a number from 1 to 65535)"},
      {"http://h:abc/", "Error parsing URL: bad port number (a port is a number from 1 to 65535)"},
      {"nntp://h:0/g", "Error parsing URL: bad port number (a port is a number from 1 to 65535)"},
      {"http://[::1/x", "Error parsing URL: the host's '[' is not closed by ']'"},
      {"file://", "Error parsing URL: no path"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(parseUrl(url, &record), 0);
    EXPECT_STREQ(urlRefusal(), message);
  }
  std::string longHost = "http://" + std::string(HOST_NAME_SIZE, 'h') + "/";
  EXPECT_EQ(parseUrl(longHost.c_str(), &record), 0);
  EXPECT_STREQ(urlRefusal(), "Error parsing URL: the host is longer than 1023 characters");
}

TEST_F(UrlTest, GopherGrammar) {
  expectTable({
      {"gopher://host", 0, 0, "", 0, "", "", "", 0, 0},
      {"gopher://host:70", 0, 0, "", 0, "", "", "", 0, 0},
      {"gopher://", 0, 0, "", 0, "", "", "", 0, 0},
      {"gopher://host/", 1, URL_GOPHER, "host", 0, "/", "", "", 0, 0},
      {"gopher://host/1/docs", 1, URL_GOPHER, "host", 0, "/1/docs", "", "", 0, 0},
      {"gopher://host:7070/0/f.txt", 1, URL_GOPHER, "host", 7070, "/0/f.txt", "", "", 0, 0},
      {"Gopher:\\\\host\\0\\f", 1, URL_GOPHER, "host", 0, "\\0\\f", "", "", 0, 0},
      // No user part in gopher URLs: the text before '@' is the host.
      {"gopher://u@host/x", 1, URL_GOPHER, "u@host", 0, "/x", "", "", 0, 0},
  });
}

TEST_F(UrlTest, PopmailGrammar) {
  expectTable({
      {"popmail://", 0, 0, "", 0, "", "", "", 0, 0},
      {"popmail://u:p@host", 1, URL_POPMAIL, "host", 0, "", "u", "p", 0, 0},
      {"popmail://u:p@host/3:7", 1, URL_POPMAIL, "host", 0, "", "u", "p", 3, 7},
      {"popmail://u:p@host/3", 1, URL_POPMAIL, "host", 0, "", "u", "p", 3, 0},
      {"popmail://u:p@host/:7", 1, URL_POPMAIL, "host", 0, "", "u", "p", 0, 7},
      {"popmail://u:p@host/", 1, URL_POPMAIL, "host", 0, "", "u", "p", 0, 0},
      {"popmail://u:p@host:1110", 1, URL_POPMAIL, "host", 1110, "", "u", "p", 0, 0},
      {"popmail://u:p@host:1110/2:4", 1, URL_POPMAIL, "host", 1110, "", "u", "p", 2, 4},
      {"popmail://u:p@host:110:7", 1, URL_POPMAIL, "host", 110, "", "u", "p", 0, 7},
      {"popmail://u:p@host\\3:7 rest", 1, URL_POPMAIL, "host", 0, "", "u", "p", 3, 7},
      {"popmail://u:p@host/1:99999999999", 1, URL_POPMAIL, "host", 0, "", "u", "p", 1, INT32_MAX},
      {"popmail://u:'se:cr@t'@host/1", 1, URL_POPMAIL, "host", 0, "", "u", "se:cr@t", 1, 0},
      {"popmail://host/1", 1, URL_POPMAIL, "host", 0, "", "", "", 1, 0},
  });
}

TEST_F(UrlTest, TimeGrammar) {
  expectTable({
      {"time://host", 1, URL_TIME, "host", 0, "", "", "", 0, 0},
      {"time://host:1313", 1, URL_TIME, "host", 1313, "", "", "", 0, 0},
      {"time://host:13/whatever", 1, URL_TIME, "host", 13, "/whatever", "", "", 0, 0},
      {"time://host/x", 1, URL_TIME, "host", 0, "/x", "", "", 0, 0},
      {"TIME://127.0.0.1", 1, URL_TIME, "127.0.0.1", 0, "", "", "", 0, 0},
      {"time://", 0, 0, "", 0, "", "", "", 0, 0},
  });
}

TEST_F(UrlTest, FingerGrammar) {
  expectTable({
      {"finger://", 0, 0, "", 0, "", "", "", 0, 0},
      {"finger://host", 1, URL_FINGER, "host", 0, "", "", "", 0, 0},
      {"finger://host/", 1, URL_FINGER, "host", 0, "", "", "", 0, 0},
      {"finger://bob@host", 1, URL_FINGER, "host", 0, "", "bob", "", 0, 0},
      {"finger://bob@host/alice", 1, URL_FINGER, "host", 0, "", "alice", "", 0, 0},
      {"finger://host/alice", 1, URL_FINGER, "host", 0, "", "alice", "", 0, 0},
      {"finger://host\\alice", 1, URL_FINGER, "host", 0, "", "alice", "", 0, 0},
      {"finger://host:7979/alice", 1, URL_FINGER, "host", 7979, "", "alice", "", 0, 0},
      {"finger://host:7979", 1, URL_FINGER, "host", 7979, "", "", "", 0, 0},
      {"finger://bob:pw@host", 1, URL_FINGER, "host", 0, "", "bob", "pw", 0, 0},
  });
}

TEST_F(UrlTest, TelnetGrammar) {
  expectTable({
      {"telnet://host/x", 0, 0, "", 0, "", "", "", 0, 0},
      {"telnet://u:p@host", 0, 0, "", 0, "", "", "", 0, 0},
      {"telnet://u:p@host:23", 0, 0, "", 0, "", "", "", 0, 0},
      {"telnet://u:p@host/", 1, URL_TELNET, "host", 0, "/", "u", "p", 0, 0},
      {"telnet://u@host/x", 1, URL_TELNET, "host", 0, "/x", "u", "", 0, 0},
      {"telnet://u:p@host:2323/dir/", 1, URL_TELNET, "host", 2323, "/dir", "u", "p", 0, 0},
  });
}

TEST_F(UrlTest, FileGrammar) {
  expectTable({
      {"file://", 0, 0, "", 0, "", "", "", 0, 0},
      {"file://C:\\web\\index.htm", 1, URL_FILE, "", 0, "C:\\web\\index.htm", "", "", 0, 0},
      {"file:///tmp/page.htm", 1, URL_FILE, "", 0, "/tmp/page.htm", "", "", 0, 0},
      {"FILE://page.htm", 1, URL_FILE, "", 0, "page.htm", "", "", 0, 0},
      {"file://u:p@host:80/x", 1, URL_FILE, "", 0, "u:p@host:80/x", "", "", 0, 0},
  });
}

// Fields at and past their widths: the longest that fits is kept whole, one
// more character refuses the URL, and no neighbouring field is touched.
TEST_F(UrlTest, OverLongFields) {
  const std::string host1023(1023, 'h');
  const std::string path1023 = "/" + std::string(1022, 'p');
  const std::string name127(127, 'n');

  ASSERT_EQ(parseUrl(("http://" + host1023 + ":81" + path1023).c_str(), &record), 1);
  EXPECT_EQ(record.hostname, host1023);
  EXPECT_EQ(record.port, 81);
  EXPECT_EQ(record.path, path1023);

  ASSERT_EQ(parseUrl(("ftp://" + name127 + ":" + name127 + "@host/").c_str(), &record), 1);
  EXPECT_EQ(record.username, name127);
  EXPECT_EQ(record.password, name127);

  ASSERT_EQ(parseUrl(("nntp://news/" + std::string(1023, 'g') + "/1," + name127).c_str(), &record), 1);
  EXPECT_EQ(record.filters[0], std::string(127, 'N'));
  EXPECT_EQ(record.toParse, 1);

  // The slash an ftp path loses does not count.
  ASSERT_EQ(parseUrl(("ftp://host" + path1023 + "/").c_str(), &record), 1);
  EXPECT_EQ(record.path, path1023);

  // A quoted stretch and the text behind it count together.
  ASSERT_EQ(parseUrl(("ftp://u:'" + std::string(100, 'q') + "'" + std::string(27, 'r') + "@host/").c_str(), &record),
            1);
  EXPECT_EQ(std::string(record.password), std::string(100, 'q') + std::string(27, 'r'));

  const std::string refused[] = {
      "http://" + host1023 + "h/x",
      "http://host/" + std::string(1023, 'p'),
      "ftp://" + name127 + "n@host/",
      "ftp://u:" + name127 + "p@host/",
      "ftp://u:'" + std::string(100, 'q') + "'" + std::string(28, 'r') + "@host/",
      "ftp://host/" + std::string(1023, 'p'),
      "ftp://host/" + std::string(1023, 'p') + "/",
      "ftp://" + host1023 + "h/",
      "popmail://" + name127 + "n:p@host/1",
      "finger://host/" + name127 + "n",
      "nntp://news/" + std::string(1024, 'g'),
      "nntp://news/g/1," + name127 + "n",
      "nntp://news/g/1,`" + name127 + "`n",
      "gopher://host/" + std::string(1023, 'p'),
      "time://host:13/" + std::string(1023, 'p'),
      "telnet://u:p@host/" + std::string(1023, 'p'),
      "file://" + std::string(1024, 'f'),
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url.substr(0, 40));
    EXPECT_EQ(parseUrl(url.c_str(), &record), 0);
  }
}

}  // namespace

namespace {

// Whatever the URL looks like, no piece of its password lands in a field
// that is shown, logged, looked up or sent other than in the login: the
// host, the port, the path and the masked URL hold none of it.
TEST_F(UrlTest, PasswordNeverLeaksIntoOtherFields) {
  struct Case {
    const char* url;
    const char* password;
    const char* hostname;
  };
  const Case cases[] = {
      {"ftp://bob:se:cret@127.0.0.1:1/", "se:cret", "127.0.0.1"},
      {"ftp://bob:s@cr@t@files.example.org/pub/a", "s@cr@t", "files.example.org"},
      {"ftp://bob::@:@files.example.org:2121/", ":@:", "files.example.org"},
      {"popmail://joe:p@ss:w0rd@mail.example.org/1:2", "p@ss:w0rd", "mail.example.org"},
      {"http://u:x:y@z@www.example.org/p@q", "x:y@z", "www.example.org"},
      {"telnet://u:k:e@y@h.example.org:23/x", "k:e@y", "h.example.org"},
      {"ftp://bob:'se:c/r@t'@files.example.org/", "se:c/r@t", "files.example.org"},
      {"ftp://bob:'se:c'r@t@files.example.org/", "se:cr@t", "files.example.org"},
      {"popmail://joe:'a@b':c@mail.example.org", "a@b:c", "mail.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(parseUrl(c.url, &record), 1);
    EXPECT_STREQ(record.password, c.password);
    EXPECT_STREQ(record.hostname, c.hostname);
    char shown[2048];
    maskUrlPassword(c.url, shown, sizeof shown);
    std::string fields = std::string(record.hostname) + " " + record.path + " " + record.username + " " + shown;
    // Every piece of the password of two characters or more.
    std::string password = c.password;
    for (std::size_t from = 0; from + 2 <= password.size(); ++from) {
      std::string piece = password.substr(from, 2);
      if (piece.find_first_not_of(":@'") == std::string::npos) continue;
      EXPECT_EQ(fields.find(piece), std::string::npos) << "'" << piece << "' in " << fields;
    }
  }
}

}  // namespace
