// The host and port a request names: the port only when it is not the
// scheme's default, taken modulo 65536 as the connection takes it.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(UrlAuthority, PortShownOnlyWhenNotTheDefault) {
  struct Case {
    std::uint8_t type;
    std::uint8_t secure;
    const char* host;
    std::int32_t port;
    const char* expected;
  };
  const Case cases[] = {
      {URL_HTTP, 0, "www.example.org", 0, "www.example.org"},
      {URL_HTTP, 0, "www.example.org", 80, "www.example.org"},
      {URL_HTTP, 0, "www.example.org", 8080, "www.example.org:8080"},
      {URL_HTTP, 0, "www.example.org", 65536 + 80, "www.example.org"},
      {URL_HTTP, 0, "www.example.org", 65536 + 81, "www.example.org:81"},
      {URL_HTTP, 0, "WWW.Example.ORG", 443, "WWW.Example.ORG:443"},
      // Over TLS the default is 443, and 80 is named.
      {URL_HTTP, 1, "www.example.org", 443, "www.example.org"},
      {URL_HTTP, 1, "www.example.org", 80, "www.example.org:80"},
      {URL_HTTP, 1, "[::1]", 8443, "[::1]:8443"},
  };
  for (const Case& c : cases) {
    UrlRecord record{};
    record.urlType = c.type;
    record.secure = c.secure;
    std::strncpy(record.hostname, c.host, sizeof record.hostname - 1);
    record.port = c.port;
    char out[AUTHORITY_SIZE];
    ASSERT_TRUE(formatAuthority(&record, out, sizeof out));
    EXPECT_STREQ(out, c.expected) << c.host << " " << c.port;
  }
}

}  // namespace
