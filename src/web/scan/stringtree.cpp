// The sorted string set: a height-balanced (AVL) search tree of text copies,
// built and walked without recursion, so a long input that arrives already
// sorted costs n log n and a shallow stack.
#include "web/scan/scan.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static int nodeHeight(const StringTreeNode* node) { return node != nullptr ? node->height : 0; }

static void updateHeight(StringTreeNode* node) {
  int left = nodeHeight(node->left);
  int right = nodeHeight(node->right);
  node->height = (left > right ? left : right) + 1;
}

// Rotations keep the in-order sequence, so the order of equal texts survives
// every rebalancing.
static StringTreeNode* rotateRight(StringTreeNode* node) {
  StringTreeNode* pivot = node->left;
  node->left = pivot->right;
  pivot->right = node;
  updateHeight(node);
  updateHeight(pivot);
  return pivot;
}

static StringTreeNode* rotateLeft(StringTreeNode* node) {
  StringTreeNode* pivot = node->right;
  node->right = pivot->left;
  pivot->left = node;
  updateHeight(node);
  updateHeight(pivot);
  return pivot;
}

// Restores the balance of the subtree hanging at *link after one insertion
// below it.
static void rebalance(StringTreeNode** link) {
  StringTreeNode* node = *link;
  updateHeight(node);
  int balance = nodeHeight(node->left) - nodeHeight(node->right);
  if (balance > 1) {
    if (nodeHeight(node->left->left) < nodeHeight(node->left->right)) {
      node->left = rotateLeft(node->left);
    }
    *link = rotateRight(node);
  } else if (balance < -1) {
    if (nodeHeight(node->right->right) < nodeHeight(node->right->left)) {
      node->right = rotateRight(node->right);
    }
    *link = rotateLeft(node);
  }
}

bool stringTreeAddTo(StringTree* tree, const char* text) {
  std::size_t length = std::strlen(text);
  auto* node = static_cast<StringTreeNode*>(std::malloc(sizeof(StringTreeNode)));
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (node == nullptr || copy == nullptr) {
    std::free(node);
    std::free(copy);
    return false;
  }
  std::memcpy(copy, text, length + 1);
  node->text = copy;
  node->left = nullptr;
  node->right = nullptr;
  node->height = 1;

  // Walk down to the leaf position, remembering the links passed. strcmp
  // compares as unsigned bytes, and a prefix compares smaller; an equal text
  // goes right, behind the ones already there. The tree stays balanced, so
  // the path never comes near STRING_TREE_MAX_DEPTH.
  StringTreeNode** path[STRING_TREE_MAX_DEPTH];
  int depth = 0;
  StringTreeNode** link = &tree->root;
  while (*link != nullptr && depth < STRING_TREE_MAX_DEPTH) {
    path[depth++] = link;
    link = std::strcmp(text, (*link)->text) < 0 ? &(*link)->left : &(*link)->right;
  }
  *link = node;
  while (depth > 0) {
    rebalance(path[--depth]);
  }
  tree->count += 1;
  return true;
}

void stringTreeClear(StringTree* tree) {
  // Rotating every left child up turns the tree into a chain to the right,
  // which is then freed node by node.
  StringTreeNode* node = tree->root;
  while (node != nullptr) {
    if (node->left != nullptr) {
      StringTreeNode* left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      StringTreeNode* right = node->right;
      std::free(node->text);
      std::free(node);
      node = right;
    }
  }
  tree->root = nullptr;
  tree->count = 0;
}

static void pushLeftSpine(StringTreeWalk* walk, StringTreeNode* node) {
  while (node != nullptr && walk->depth < STRING_TREE_MAX_DEPTH) {
    walk->pending[walk->depth++] = node;
    node = node->left;
  }
}

void stringTreeWalkStart(StringTreeWalk* walk, const StringTree* tree) {
  walk->depth = 0;
  pushLeftSpine(walk, tree->root);
}

const char* stringTreeWalkNext(StringTreeWalk* walk) {
  if (walk->depth == 0) {
    return nullptr;
  }
  StringTreeNode* node = walk->pending[--walk->depth];
  pushLeftSpine(walk, node->right);
  return node->text;
}
