// The credentials file lookup: where the file is found, how its lines are
// read, and which URLs consult it at all.
#include "url/url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "environment.h"
#include "harness.h"
#include "platform/platform.h"

namespace {

class NetrcTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  void TearDown() override { removeTree(dir); }

  // Writes the file and points NETRC at it.
  void useNetrc(const std::string& content) {
    std::string path = dir + "/credentials";
    ASSERT_TRUE(writeFile(path, content));
    setenv("NETRC", path.c_str(), 1);
  }

  NoCredentialSettings environment_;
  std::string dir;
  UrlRecord record{};
};

struct FileCase {
  const char* name;
  std::string content;
  const char* url;
  const char* username;
  const char* password;
};

TEST_F(NetrcTest, LinesOfTheFile) {
  const std::string pad(250, ' ');
  const std::string user127(127, 'u');
  const std::string secret127(127, 's');
  // 32 + 127 + 96 = 255 characters: the longest line there is.
  const std::string longestLine = "machine host login bob password " + secret127 + std::string(96, ' ');
  ASSERT_EQ(longestLine.size(), 255u);
  const FileCase cases[] = {
      {"own line", "machine host login bob password secret\n", "ftp://host/", "bob", "secret"},
      {"other hosts skipped",
       "# note\ndefault login x password y\nmachine other login o password op\nmachine host login h password hp\n",
       "ftp://host/", "h", "hp"},
      {"catch-all only", "machine corvane login any password pw\n", "ftp://elsewhere/", "any", "pw"},
      {"catch-all first wins", "machine corvane login c password cp\nmachine host login h password hp\n",
       "ftp://host/", "c", "cp"},
      {"own line before catch-all", "machine host login h password hp\nmachine corvane login c password cp\n",
       "ftp://host/", "h", "hp"},
      {"capitals in the file", "MACHINE HOST LOGIN bob PASSWORD Secret\n", "ftp://host/", "bob", "Secret"},
      {"capitals in the URL", "machine ftp.example.org login bob password s\n", "ftp://FTP.Example.ORG/", "bob", "s"},
      {"capital catch-all", "Machine CORVANE Login any Password pw\n", "ftp://host/", "any", "pw"},
      {"tabs not recognised", "machine\thost\tlogin\tbob\tpassword\tsecret\n", "ftp://host/", "anonymous",
       "pcguest@"},
      {"tab after the host", "machine host\tlogin bob password secret\n", "ftp://host/", "anonymous", "pcguest@"},
      {"no password", "machine host login bob\n", "ftp://host/", "bob", ""},
      {"no password, more words", "machine host login bob account x\n", "ftp://host/", "bob", ""},
      {"no login ends the lookup", "machine host\nmachine host login bob password secret\n", "ftp://host/",
       "anonymous", "pcguest@"},
      {"other word ends the lookup", "machine host account a\nmachine corvane login c password cp\n", "ftp://host/",
       "anonymous", "pcguest@"},
      {"longer machine name ends the lookup",
       "machine host.example.org login x password y\nmachine host login h password hp\n", "ftp://host/",
       "anonymous", "pcguest@"},
      {"CR LF line ends", "machine host login bob password secret\r\n", "ftp://host/", "bob", "secret"},
      {"runs of spaces, no final line end", "machine   host   login   bob   password   secret", "ftp://host/",
       "bob", "secret"},
      {"numeric address", "machine 127.0.0.1 login n password np\n", "ftp://127.0.0.1/", "n", "np"},
      {"numeric address is not the name", "machine 127.0.0.1 login n password np\n", "ftp://localhost/",
       "anonymous", "pcguest@"},
      {"machine not at the line start", " machine host login bob password secret\n", "ftp://host/", "anonymous",
       "pcguest@"},
      {"empty file", "", "ftp://host/", "anonymous", "pcguest@"},
      {"longest line", longestLine + "\n", "ftp://host/", "bob", secret127.c_str()},
      // The remainder of an over-long line never reads as a line of its own.
      {"over-long line skipped whole",
       "machine other" + pad + "machine host login evil password evil\nmachine host login h password hp\n",
       "ftp://host/", "h", "hp"},
      {"over-long matching line skipped",
       "machine host login bob password secret" + pad + "\nmachine corvane login c password cp\n", "ftp://host/",
       "c", "cp"},
      {"user of 127", "machine host login " + user127 + " password p\n", "ftp://host/", user127.c_str(), "p"},
      // An entry that does not fit is ignored, never cut.
      {"user of 128", "machine host login " + user127 + "u password p\n", "ftp://host/", "anonymous", "pcguest@"},
      {"password of 128", "machine host login bob password " + secret127 + "s\n", "ftp://host/", "anonymous",
       "pcguest@"},
      {"password of 128, no more lines read",
       "machine host login bob password " + secret127 + "s\nmachine corvane login c password cp\n", "ftp://host/",
       "anonymous", "pcguest@"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    useNetrc(c.content);
    ASSERT_EQ(parseUrl(c.url, &record), 1);
    EXPECT_STREQ(record.username, c.username);
    EXPECT_STREQ(record.password, c.password);
  }
}

TEST_F(NetrcTest, NetrcWinsOverEtc) {
  std::string etcDir = dir + "/etc";
  ASSERT_TRUE(writeFile(dir + "/netrc-file", "machine host login fromnetrc password a\n"));
  ASSERT_EQ(mkdir(etcDir.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(etcDir + "/netrc", "machine host login frometc password b\n"));
  setenv("ETC", etcDir.c_str(), 1);

  setenv("NETRC", (dir + "/netrc-file").c_str(), 1);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "fromnetrc");

  // NETRC naming no file: ETC is not looked at either.
  setenv("NETRC", (dir + "/missing").c_str(), 1);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "anonymous");

  unsetenv("NETRC");
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "frometc");
  EXPECT_STREQ(record.password, "b");

  // ETC is a directory; the file in it is "netrc", not ".netrc".
  setenv("ETC", dir.c_str(), 1);
  ASSERT_TRUE(writeFile(dir + "/.netrc", "machine host login dotted password d\n"));
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "anonymous");

  unsetenv("ETC");
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "anonymous");
  EXPECT_STREQ(record.password, "pcguest@");
}

TEST_F(NetrcTest, OnlyFtpAndTelnetWithoutCredentialsReadTheFile) {
  useNetrc("machine corvane login filed password fp\n");
  const FileCase cases[] = {
      {"ftp, user only", "", "ftp://me@host/", "me", ""},
      {"ftp, user and password", "", "ftp://me:pw@host/", "me", "pw"},
      {"ftp, password only", "", "ftp://:pw@host/", "", "pw"},
      {"ftp, empty user part", "", "ftp://@host/", "filed", "fp"},
      {"ftp, none", "", "ftp://host/", "filed", "fp"},
      {"telnet, none", "", "telnet://host/", "filed", "fp"},
      {"telnet, own", "", "telnet://me:pw@host/", "me", "pw"},
      {"http", "", "http://host/", "", ""},
      {"popmail", "", "popmail://host/1", "", ""},
      {"finger", "", "finger://host", "", ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(parseUrl(c.url, &record), 1);
    EXPECT_STREQ(record.username, c.username);
    EXPECT_STREQ(record.password, c.password);
  }
}

TEST_F(NetrcTest, TelnetNeedsCredentials) {
  ASSERT_EQ(parseUrl("telnet://host/", &record), 0);
  useNetrc("machine host login bob\n");
  ASSERT_EQ(parseUrl("telnet://host/", &record), 1);
  EXPECT_STREQ(record.username, "bob");
  useNetrc("machine host\n");
  EXPECT_EQ(parseUrl("telnet://host/", &record), 0);
}

TEST_F(NetrcTest, HaveCredentialsReportsWhatIsKnown) {
  useNetrc("machine host login bob password secret\n");
  UrlRecord named{};
  copyText(named.hostname, sizeof named.hostname, "host");
  copyText(named.password, sizeof named.password, "mine");
  EXPECT_EQ(haveCredentials(&named), 1);
  EXPECT_STREQ(named.username, "");
  EXPECT_STREQ(named.password, "mine");

  UrlRecord unnamed{};
  copyText(unnamed.hostname, sizeof unnamed.hostname, "host");
  EXPECT_EQ(haveCredentials(&unnamed), 1);
  EXPECT_STREQ(unnamed.username, "bob");
  EXPECT_STREQ(unnamed.password, "secret");

  UrlRecord unknown{};
  copyText(unknown.hostname, sizeof unknown.hostname, "elsewhere");
  EXPECT_EQ(haveCredentials(&unknown), 0);
  EXPECT_STREQ(unknown.username, "");
}

}  // namespace
