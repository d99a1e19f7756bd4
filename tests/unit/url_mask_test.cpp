// The URL as shown in the log: the password of its user part masked.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string masked(const char* url, std::size_t size = 2048) {
  std::string out(size, '#');
  maskUrlPassword(url, out.data(), size);
  return std::string(out.c_str());
}

TEST(UrlMask, PasswordsAreReplaced) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"ftp://user:secret@host/path", "ftp://user:********@host/path"},
      {"ftp://user:a@host/", "ftp://user:********@host/"},
      {"ftp://:pw@host", "ftp://:********@host"},
      {"popmail://u:@host/1:2", "popmail://u:********@host/1:2"},
      {"HTTP:\\\\u:pw@host\\x", "HTTP:\\\\u:********@host\\x"},
      {"telnet://u:p@host:23/", "telnet://u:********@host:23/"},
      // The TLS schemes carry passwords as their plain ones do.
      {"https://u:s3cret@host/x", "https://u:********@host/x"},
      {"pops://u:s3cret@host/1:2", "pops://u:********@host/1:2"},
      {"NNTPS://u:s3cret@host/g", "NNTPS://u:********@host/g"},
      {"gopher://u:s3cret@host/", "gopher://u:********@host/"},
      // Quoted: the quotes go with the password.
      {"http://u:'p:@/x'@host/y", "http://u:********@host/y"},
      {"http://u:'a/b'@host/x", "http://u:********@host/x"},
      {"http://u:'ab'cd@host/", "http://u:********@host/"},
      {"http://u:'abc@host", "http://u:********"},
      // Nothing to hide.
      {"ftp://user@host/", "ftp://user@host/"},
      {"ftp://host/", "ftp://host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host/cgi?u=a:b@c", "http://host/cgi?u=a:b@c"},
      {"file://u:p@x", "file://u:p@x"},
      {"mailto:u:p@x", "mailto:u:p@x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(masked(c.url), c.shown) << c.url;
}

// Whatever parseUserPass takes for the password never shows in the mask.
TEST(UrlMask, AgreesWithTheParser) {
  unsetenv("NETRC");
  unsetenv("ETC");
  const char* urls[] = {
      "ftp://bob:hunter2@host/f",     "http://bob:'x/y@z'@host/",   "popmail://bob:'s\\e:c'r3t@host/1",
      "telnet://bob:t3ln3t@host/",    "finger://bob:f1ng@host/al",  "ftp://bob:'unterminated@host/",
      "http:\\\\bob:b4ck@host\\page", "ftp://bob:pw1@host\\dir\\",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    UrlRecord record{};
    // An unclosed quote takes the rest for the password and leaves no host,
    // so that URL is refused; the password was read all the same.
    bool unclosed = std::string(url).find("unterminated") != std::string::npos;
    ASSERT_EQ(parseUrl(url, &record), unclosed ? 0 : 1);
    ASSERT_STRNE(record.password, "");
    std::string shown = masked(url);
    EXPECT_EQ(shown.find(record.password), std::string::npos) << shown;
    EXPECT_NE(shown.find(PASSWORD_MASK), std::string::npos) << shown;
  }
}

// The argument memory is overwritten in place: same length, no password
// byte left, and the mask of the overwritten text is the mask of the original.
TEST(UrlMask, HideInPlace) {
  const char* urls[] = {
      "ftp://bob:hunter2@host/f", "https://bob:'x/y@z'@host/", "pops://bob:s3c@host/1", "nntps://u:pw@h/g",
      "http://host/a:b@c",        "file://u:p@x",              "ftp://user@host/",      "",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    std::string text = url;
    UrlRecord record{};
    parseUrl(url, &record);
    hideUrlPassword(text.data());
    EXPECT_EQ(text.size(), std::strlen(url));
    EXPECT_EQ(std::strlen(text.c_str()), std::strlen(url));
    if (record.password[0] != '\0') {
      EXPECT_EQ(text.find(record.password), std::string::npos) << text;
    }
    EXPECT_EQ(masked(text.c_str()), masked(url));
  }
  hideUrlPassword(nullptr);
}

TEST(UrlMask, OutputIsBounded) {
  EXPECT_EQ(masked("ftp://u:secret@host/", 10), "ftp://u:*");
  EXPECT_EQ(masked("ftp://u:secret@host/", 8), "ftp://u");
  EXPECT_EQ(masked("ftp://u:secret@host/", 1), "");
  char untouched = '#';
  maskUrlPassword("ftp://u:p@h", &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
