// The sorted string set on arbitrary lines (a server's group list): every
// text added comes back once, byte for byte, in ascending unsigned byte
// order with equal texts in the order they were added, and the walk stays
// within its fixed depth.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "web/scan/scan.h"

namespace {

void freeNodes(StringTreeNode* root) {
  // Without recursion: the tree may be deep enough to matter.
  std::vector<StringTreeNode*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    StringTreeNode* node = pending.back();
    pending.pop_back();
    if (node->left != nullptr) pending.push_back(node->left);
    if (node->right != nullptr) pending.push_back(node->right);
    std::free(node->text);
    std::free(node);
  }
}

bool lessAsBytes(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  StringTree tree{nullptr, 0};
  std::vector<std::string> added;
  bool sorted = input.ConsumeBool();
  while (input.remaining_bytes() > 0 && added.size() < 4000) {
    std::string text = input.ConsumeRandomLengthString(64);
    added.push_back(text.substr(0, std::strlen(text.c_str())));
  }
  // Already sorted input is the case that unbalances a plain search tree.
  if (sorted) std::stable_sort(added.begin(), added.end(), lessAsBytes);
  for (const std::string& text : added) FUZZ_CHECK(stringTreeAddTo(&tree, text.c_str()));
  FUZZ_CHECK(tree.count == added.size());

  std::vector<std::string> expected = added;
  std::stable_sort(expected.begin(), expected.end(), lessAsBytes);
  StringTreeWalk walk;
  stringTreeWalkStart(&walk, &tree);
  std::size_t index = 0;
  for (const char* text = stringTreeWalkNext(&walk); text != nullptr; text = stringTreeWalkNext(&walk)) {
    FUZZ_CHECK(index < expected.size());
    FUZZ_CHECK(expected[index] == text);
    FUZZ_CHECK(walk.depth >= 0 && walk.depth <= STRING_TREE_MAX_DEPTH);
    ++index;
  }
  FUZZ_CHECK(index == expected.size());
  freeNodes(tree.root);
  return 0;
}
