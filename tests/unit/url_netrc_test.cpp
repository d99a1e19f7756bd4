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
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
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

TEST_F(NetrcTest, WordsOfTheFile) {
  const std::string user127(127, 'u');
  const std::string secret127(127, 's');
  const FileCase cases[] = {
      {"own line", "machine host login bob password secret\n", "ftp://host/", "bob", "secret"},
      {"other hosts skipped",
       "# note\nmachine other login o password op\nmachine host login h password hp\ndefault login x password y\n",
       "ftp://host/", "h", "hp"},
      {"entry across lines, TABs", "machine host\n\tlogin bob\n\tpassword secret\n", "ftp://host/", "bob",
       "secret"},
      {"TABs between words", "machine\thost\tlogin\tbob\tpassword\tsecret\n", "ftp://host/", "bob", "secret"},
      {"machine not at the line start", "  machine host login bob password secret\n", "ftp://host/", "bob",
       "secret"},
      {"several entries on one line", "machine a login x password y machine host login bob password s\n",
       "ftp://host/", "bob", "s"},
      {"password before login, account between", "machine host password s account acc login bob\n", "ftp://host/",
       "bob", "s"},
      {"quoted password", "machine host login bob password \"a b\\\"c\"\n", "ftp://host/", "bob", "a b\"c"},
      {"catch-all only", "machine corvane login any password pw\n", "ftp://elsewhere/", "any", "pw"},
      {"catch-all first wins", "machine corvane login c password cp\nmachine host login h password hp\n",
       "ftp://host/", "c", "cp"},
      {"own line before catch-all", "machine host login h password hp\nmachine corvane login c password cp\n",
       "ftp://host/", "h", "hp"},
      {"default when no machine names the host", "machine other login o password op\ndefault login d password dp\n",
       "ftp://host/", "d", "dp"},
      {"default before the machine", "default login d password dp\nmachine host login h password hp\n",
       "ftp://host/", "h", "hp"},
      {"macdef body skipped",
       "macdef init\nmachine host login evil password evil\ncd /pub\n\nmachine host login h password hp\n",
       "ftp://host/", "h", "hp"},
      {"macdef at the end", "machine host login h password hp\nmacdef m\nls\n", "ftp://host/", "h", "hp"},
      {"capitals in the file", "MACHINE HOST LOGIN bob PASSWORD Secret\n", "ftp://host/", "bob", "Secret"},
      {"capitals in the URL", "machine ftp.example.org login bob password s\n", "ftp://FTP.Example.ORG/", "bob", "s"},
      {"capital catch-all", "Machine CORVANE Login any Password pw\n", "ftp://host/", "any", "pw"},
      {"no password", "machine host login bob\n", "ftp://host/", "bob", ""},
      {"no password, more words", "machine host login bob account x\n", "ftp://host/", "bob", ""},
      {"empty entry decides", "machine host\nmachine host login bob password secret\n", "ftp://host/",
       "anonymous", "pcguest@"},
      {"other word decides", "machine host account a\nmachine corvane login c password cp\n", "ftp://host/",
       "anonymous", "pcguest@"},
      // Names are matched whole, never as a prefix either way.
      {"longer machine name skipped",
       "machine host.example.org login x password y\nmachine host login h password hp\n", "ftp://host/", "h", "hp"},
      {"longer address skipped", "machine 127.0.0.10 login x password y\nmachine 127.0.0.1 login n password np\n",
       "ftp://127.0.0.1/", "n", "np"},
      {"shorter machine name skipped", "machine 127.0.0.1 login x password y\n", "ftp://127.0.0.10/", "anonymous",
       "pcguest@"},
      {"CR LF line ends", "machine host login bob password secret\r\n", "ftp://host/", "bob", "secret"},
      {"runs of spaces, no final line end", "machine   host   login   bob   password   secret", "ftp://host/",
       "bob", "secret"},
      {"numeric address", "machine 127.0.0.1 login n password np\n", "ftp://127.0.0.1/", "n", "np"},
      {"numeric address is not the name", "machine 127.0.0.1 login n password np\n", "ftp://localhost/",
       "anonymous", "pcguest@"},
      {"empty file", "", "ftp://host/", "anonymous", "pcguest@"},
      {"cut entry", "machine host login", "ftp://host/", "anonymous", "pcguest@"},
      {"user of 127", "machine host login " + user127 + " password p\n", "ftp://host/", user127.c_str(), "p"},
      {"password of 127", "machine host login bob password " + secret127 + "\n", "ftp://host/", "bob",
       secret127.c_str()},
      // An entry that does not fit is ignored, never cut; its remainder
      // never poses as words of their own.
      {"user of 128", "machine host login " + user127 + "u password p\n", "ftp://host/", "anonymous", "pcguest@"},
      {"password of 128", "machine host login bob password " + secret127 + "s\n", "ftp://host/", "anonymous",
       "pcguest@"},
      {"password of 128, nothing more read",
       "machine host login bob password " + secret127 + "s\nmachine corvane login c password cp\n", "ftp://host/",
       "anonymous", "pcguest@"},
      {"over-long word is no keyword",
       "machine other login " + user127 + "machine host login evil password evil\n", "ftp://host/", "anonymous",
       "pcguest@"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    useNetrc(c.content);
    ASSERT_EQ(parseUrl(c.url, &record), 1);
    EXPECT_STREQ(record.username, c.username);
    EXPECT_STREQ(record.password, c.password);
  }
}

// A password in a file that others may read is not used (a warning says
// so); a file without one may be read by anybody.
TEST_F(NetrcTest, ReadableByOthers) {
  struct ModeCase {
    const char* name;
    mode_t mode;
    const char* content;
    const char* username;
    const char* password;
  };
  const ModeCase cases[] = {
      {"private", 0600, "machine host login bob password secret\n", "bob", "secret"},
      {"world readable", 0644, "machine host login bob password secret\n", "anonymous", "pcguest@"},
      {"group readable", 0640, "machine host login bob password secret\n", "anonymous", "pcguest@"},
      {"no password", 0644, "machine host login bob\n", "bob", ""},
      {"password of another host", 0644, "machine other login o password op\nmachine host login bob\n", "bob", ""},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    useNetrc(c.content);
    ASSERT_EQ(chmod((dir + "/credentials").c_str(), c.mode), 0);
    ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
    EXPECT_STREQ(record.username, c.username);
    EXPECT_STREQ(record.password, c.password);
  }
}

TEST_F(NetrcTest, HomeFileLast) {
  SavedVariable home("HOME");
  setenv("HOME", dir.c_str(), 1);
  ASSERT_TRUE(writeFile(dir + "/.netrc", "machine host login fromhome password h\n"));
  ASSERT_EQ(chmod((dir + "/.netrc").c_str(), 0600), 0);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "fromhome");
  EXPECT_STREQ(record.password, "h");

  // ETC names a directory: its netrc is the file, even when missing.
  setenv("ETC", (dir + "/etc").c_str(), 1);
  ASSERT_EQ(parseUrl("ftp://host/", &record), 1);
  EXPECT_STREQ(record.username, "anonymous");
}

TEST_F(NetrcTest, NetrcWinsOverEtc) {
  std::string etcDir = dir + "/etc";
  ASSERT_TRUE(writeFile(dir + "/netrc-file", "machine host login fromnetrc password a\n"));
  ASSERT_EQ(chmod((dir + "/netrc-file").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(etcDir.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(etcDir + "/netrc", "machine host login frometc password b\n"));
  ASSERT_EQ(chmod((etcDir + "/netrc").c_str(), 0600), 0);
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
