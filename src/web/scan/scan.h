// The HTML link scanner and the sorted string set, shared by corvane and
// linkshed.
#pragma once

// ---- stringtree.cpp ------------------------------------------------------

// A node of the sorted string set: texts that do not compare greater (as
// unsigned bytes) go left, greater ones right.
struct StringTreeNode {
  char* text;
  StringTreeNode* left;
  StringTreeNode* right;
};

// Adds a copy of the text to the set.
void stringTreeAdd(const char* text);

// corvane: writes every text of the set, in order, to outputStream and echoes it.
void stringTreeWrite();
