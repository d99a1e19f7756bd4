// README and the man page describe the same options: the option table of
// README's usage and the OPTIONS section of corvane(1) name the same letters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.h"

namespace {

std::string sourceFile(const std::string& name) { return readFile(std::string(TEST_SOURCE_DIR) + "/" + name); }

// The letters of the README rows that begin "| `-x".
std::set<char> readmeOptionLetters(const std::string& readme) {
  std::set<char> letters;
  for (std::size_t at = readme.find("\n| `-"); at != std::string::npos; at = readme.find("\n| `-", at + 1)) {
    char letter = readme[at + 5];
    if (std::isalpha(static_cast<unsigned char>(letter))) letters.insert(letter);
  }
  return letters;
}

// The letters of the entries (".TP" then ".B \-x" or ".BI \-x") of the page's
// OPTIONS section.
std::set<char> manOptionLetters(const std::string& page) {
  std::set<char> letters;
  std::size_t start = page.find(".SH OPTIONS\n");
  std::size_t end = page.find("\n.SH ", start + 1);
  std::string section = page.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (const char* entry : {".TP\n.B \\-", ".TP\n.BI \\-"}) {
    std::string text = entry;
    for (std::size_t at = section.find(text); at != std::string::npos; at = section.find(text, at + 1)) {
      char letter = section[at + text.size()];
      if (std::isalpha(static_cast<unsigned char>(letter))) letters.insert(letter);
    }
  }
  return letters;
}

std::string spelled(const std::set<char>& letters) { return std::string(letters.begin(), letters.end()); }

TEST(DocsAgree, OptionLetters) {
  std::string readme = sourceFile("README.md");
  std::string page = sourceFile("docs/corvane.1");
  ASSERT_NE(page.find(".SH OPTIONS\n"), std::string::npos);
  std::set<char> fromReadme = readmeOptionLetters(readme);
  EXPECT_GE(fromReadme.size(), 18u) << spelled(fromReadme);
  EXPECT_EQ(spelled(fromReadme), spelled(manOptionLetters(page)));
}

}  // namespace
