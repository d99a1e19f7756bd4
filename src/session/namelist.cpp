// The run-wide list of texts (harvested links, FTP file names). Nodes are
// appended after the walking position and never freed.
#include "session/session.h"

#include <cstdlib>
#include <cstring>

struct NameNode {
  char* text;
  NameNode* next;
};

static NameNode* nameListHead = nullptr;
static NameNode* nameListLast = nullptr;
static NameNode* nameListCursor = nullptr;

bool nameListAppend(const char* text) {
  NameNode* node = static_cast<NameNode*>(std::malloc(sizeof(NameNode)));
  if (node == nullptr) return false;
  std::size_t length = std::strlen(text);
  node->text = static_cast<char*>(std::malloc(length + 1));
  if (node->text == nullptr) {
    std::free(node);
    return false;
  }
  std::memcpy(node->text, text, length + 1);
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
  return true;
}

void nameListRewind() { nameListCursor = nameListHead; }

const char* nameListNext() {
  if (nameListCursor == nullptr) return nullptr;
  NameNode* node = nameListCursor;
  nameListCursor = (node == nameListLast) ? nullptr : node->next;
  return node->text;
}

bool nameListEmpty() { return nameListHead == nullptr; }

void printNameList() {
  nameListRewind();
  for (const char* text = nameListNext(); text != nullptr; text = nameListNext()) consolePrint("%s\r\n", text);
}
