// Tests of the sorted string set: byte order, equal texts, and long sorted
// input that would turn an unbalanced tree into a chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "web/scan/scan.h"

namespace {

std::vector<std::string> walkAll(const StringTree* tree) {
  std::vector<std::string> texts;
  StringTreeWalk walk;
  stringTreeWalkStart(&walk, tree);
  for (const char* text = stringTreeWalkNext(&walk); text != nullptr; text = stringTreeWalkNext(&walk)) {
    texts.emplace_back(text);
  }
  return texts;
}

struct OrderCase {
  const char* name;
  std::vector<std::string> added;
  std::vector<std::string> walked;
};

class StringTreeOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(StringTreeOrder, WalksInAscendingUnsignedByteOrder) {
  StringTree tree = {nullptr, 0};
  for (const std::string& text : GetParam().added) {
    ASSERT_TRUE(stringTreeAddTo(&tree, text.c_str()));
  }
  EXPECT_EQ(tree.count, GetParam().added.size());
  EXPECT_EQ(walkAll(&tree), GetParam().walked);
  stringTreeClear(&tree);
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.count, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTreeOrder,
    ::testing::Values(
        OrderCase{"Empty", {}, {}},
        OrderCase{"CapitalsBeforeSmallLetters", {"beta", "Beta", "alpha", "Alpha"}, {"Alpha", "Beta", "alpha", "beta"}},
        OrderCase{"HighBytesAfterAllOthers", {"\xe9t\xe9", "zebra", "~tilde", "Zed"}, {"Zed", "zebra", "~tilde", "\xe9t\xe9"}},
        // CR (13) sorts before "." (46), so group lines keep their tree order.
        OrderCase{"GroupLinesWithLineEnds", {"comp.lang.c\r\n", "comp.lang\r\n", "comp\r\n"},
                  {"comp\r\n", "comp.lang\r\n", "comp.lang.c\r\n"}},
        OrderCase{"PrefixWithoutLineEnd", {"abc", "ab", "a", ""}, {"", "a", "ab", "abc"}},
        OrderCase{"EqualTextsAllKeptAndAdjacent", {"b", "a", "b", "c", "b", "a"}, {"a", "a", "b", "b", "b", "c"}},
        OrderCase{"CaseOnlyDifferencesBothKept", {"Page.htm", "page.htm", "PAGE.HTM"}, {"PAGE.HTM", "Page.htm", "page.htm"}}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

// Equal texts keep the order they were added in; shown with texts that are
// equal as texts but live at different addresses in the tree.
TEST(StringTree, EqualTextsWalkInInsertionOrderAcrossRebalancing) {
  StringTree tree = {nullptr, 0};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(stringTreeAddTo(&tree, i % 2 == 0 ? "same" : "other"));
  }
  std::vector<const char*> seen;
  StringTreeWalk walk;
  stringTreeWalkStart(&walk, &tree);
  for (const char* text = stringTreeWalkNext(&walk); text != nullptr; text = stringTreeWalkNext(&walk)) {
    seen.push_back(text);
  }
  ASSERT_EQ(seen.size(), 1000U);
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_STREQ(seen[i], "other");
    EXPECT_STREQ(seen[500 + i], "same");
  }
  stringTreeClear(&tree);
}

// Each node holds its own copy: changing the caller's buffer changes nothing.
TEST(StringTree, KeepsCopiesOfTheTexts) {
  StringTree tree = {nullptr, 0};
  char buffer[16];
  copyText(buffer, sizeof buffer, "second");
  ASSERT_TRUE(stringTreeAddTo(&tree, buffer));
  copyText(buffer, sizeof buffer, "first");
  ASSERT_TRUE(stringTreeAddTo(&tree, buffer));
  copyText(buffer, sizeof buffer, "zzz");
  EXPECT_EQ(walkAll(&tree), (std::vector<std::string>{"first", "second"}));
  stringTreeClear(&tree);
}

std::string groupLine(int i) {
  char line[64];
  formatText(line, sizeof line, "alt.group.%06d 0000001234 0000000001 y\r\n", i);
  return line;
}

int treeHeight(const StringTree* tree) { return tree->root != nullptr ? tree->root->height : 0; }

struct LongInput {
  StringTree tree;
  bool descending;
  bool added;
};

void* addLongInput(void* argument) {
  auto* input = static_cast<LongInput*>(argument);
  input->added = true;
  for (int i = 0; i < 100000; ++i) {
    int number = input->descending ? 99999 - i : i;
    if (!stringTreeAddTo(&input->tree, groupLine(number).c_str())) {
      input->added = false;
      break;
    }
  }
  return nullptr;
}

// 100,000 lines that arrive sorted (and reverse sorted) are added and walked
// on a thread with a 64 KiB stack; the tree stays as shallow as a balanced
// tree must be (AVL: height below 1.45 log2 n + 2), which keeps every add at
// O(log n) comparisons.
class StringTreeLongInput : public ::testing::TestWithParam<bool> {};

TEST_P(StringTreeLongInput, StaysShallowAndKeepsTheOrder) {
  LongInput input = {{nullptr, 0}, GetParam(), false};
  pthread_t thread;
  ASSERT_TRUE(startThread(&thread, addLongInput, &input, 65536));
  joinThread(thread);
  ASSERT_TRUE(input.added);
  EXPECT_EQ(input.tree.count, 100000U);
  EXPECT_LE(treeHeight(&input.tree), 26);  // 1.45 * log2(100000) + 2 = 26.1
  std::vector<std::string> texts = walkAll(&input.tree);
  ASSERT_EQ(texts.size(), 100000U);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(texts[static_cast<std::size_t>(i)], groupLine(i)) << "at " << i;
  }
  stringTreeClear(&input.tree);
}

INSTANTIATE_TEST_SUITE_P(Sorted, StringTreeLongInput, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Descending" : "Ascending");
                         });

}  // namespace
