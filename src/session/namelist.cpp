// The run-wide list of texts (harvested links, FTP file names). Nodes are
// appended after the walking position and never freed. The list is filled
// from what a server sends, so it is bounded by what it holds: each entry is
// charged its text, its terminator and NAME_ENTRY_COST for its node and the
// allocator's bookkeeping, and an append past NAME_LIST_TEXT_LIMIT is refused.
#include "session/session.h"

#include <cstdlib>
#include <cstring>

// The node and its text are one allocation; the text follows the node.
struct NameNode {
  NameNode* next;
};

static NameNode* nameListHead = nullptr;
static NameNode* nameListLast = nullptr;
static NameNode* nameListCursor = nullptr;
static std::size_t nameListCharged = 0;
static bool nameListRefused = false;

static char* nodeText(NameNode* node) { return reinterpret_cast<char*>(node + 1); }

bool nameListAppend(const char* text) {
  std::size_t length = std::strlen(text);
  std::size_t charge = length + 1 + NAME_ENTRY_COST;
  if (charge > NAME_LIST_TEXT_LIMIT - nameListCharged) {
    nameListRefused = true;
    return false;
  }
  NameNode* node = static_cast<NameNode*>(std::malloc(sizeof(NameNode) + length + 1));
  if (node == nullptr) return false;
  std::memcpy(nodeText(node), text, length + 1);
  node->next = nullptr;
  if (nameListHead == nullptr) {
    nameListHead = node;
  } else if (nameListCursor != nullptr) {
    nameListCursor->next = node;
  } else {
    nameListLast->next = node;
  }
  nameListCursor = node;
  nameListLast = node;
  nameListCharged += charge;
  return true;
}

bool nameListFull() { return nameListRefused; }

void nameListRewind() { nameListCursor = nameListHead; }

const char* nameListNext() {
  if (nameListCursor == nullptr) return nullptr;
  NameNode* node = nameListCursor;
  nameListCursor = (node == nameListLast) ? nullptr : node->next;
  return nodeText(node);
}

bool nameListEmpty() { return nameListHead == nullptr; }

void nameListReset() {
  NameNode* node = nameListHead;
  while (node != nullptr) {
    NameNode* next = (node == nameListLast) ? nullptr : node->next;
    std::free(node);
    node = next;
  }
  nameListHead = nameListLast = nameListCursor = nullptr;
  nameListCharged = 0;
  nameListRefused = false;
}

void printNameList() {
  nameListRewind();
  // The names came from a server: shown only as text.
  for (const char* text = nameListNext(); text != nullptr; text = nameListNext()) {
    consoleWritePeerText(text, std::strlen(text));
    consoleWrite("\r\n", 2);
  }
}
