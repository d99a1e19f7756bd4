// The HTML link scanner, read by corvane (-g, redirects) and by linkshed,
// and the sorted string set linkshed keeps its script lines in. Neither
// reports anything itself: a set that cannot grow answers false, and what
// the scanner cannot hold (an over-long tag or resolved link) comes out as
// an empty text; each caller decides what to say.
#pragma once

#include <cstddef>

// ---- stringtree.cpp ------------------------------------------------------

// A node of the sorted string set. The set is a height-balanced search tree:
// texts that compare smaller (as unsigned bytes) lie left, texts that compare
// greater or equal lie right, so equal texts are visited side by side in the
// order they were added. height is the height of the subtree rooted here.
struct StringTreeNode {
  char* text;
  StringTreeNode* left;
  StringTreeNode* right;
  int height;
};

// One set: its root (nullptr when empty) and the number of texts in it.
struct StringTree {
  StringTreeNode* root;
  std::size_t count;
};

// The height of a balanced tree grows as 1.44 log2 of its size, so this many
// levels hold more texts than any memory can.
constexpr int STRING_TREE_MAX_DEPTH = 96;

// Adds a copy of text to tree (the text and its terminator, exactly). Costs
// O(log n) comparisons and no recursion. False when the node or the copy
// could not be allocated; the set is then unchanged.
[[nodiscard]] bool stringTreeAddTo(StringTree* tree, const char* text);

// Frees every node and text of tree and leaves it empty. Needs no stack of
// its own, however the tree is shaped.
void stringTreeClear(StringTree* tree);

// An in-order walk over a set: ascending unsigned byte order, a text that is a
// prefix of a longer one before it, equal texts in the order they were added.
struct StringTreeWalk {
  StringTreeNode* pending[STRING_TREE_MAX_DEPTH];
  int depth;
};

// Puts the walk before the first text of tree.
void stringTreeWalkStart(StringTreeWalk* walk, const StringTree* tree);

// The next text of the walk, or nullptr after the last one.
const char* stringTreeWalkNext(StringTreeWalk* walk);

// ---- linkscan.cpp --------------------------------------------------------

// States of the tag assembler.
enum TagState : int {
  TAG_FRESH = -1,
  TAG_OUTSIDE = 0,
  TAG_INSIDE = 1,
  TAG_DONE = 2,
  TAG_OVERFLOW = 3,
};

// The longest tag text kept; a longer tag is dropped whole.
constexpr std::size_t TAG_TEXT_LIMIT = 2041;
constexpr std::size_t TAG_TEXT_SIZE = 2045;
constexpr std::size_t LINK_VALUE_SIZE = 2048;
constexpr std::size_t RESOLVED_LINK_SIZE = 2148;

// Feeds one byte of a page to the tag assembler, whose state lasts from call
// to call. Gives an empty text (inside a tag, a line break inside a tag, a
// NUL byte, an over-long tag), the byte itself as a one-character text (a
// byte outside tags), or the text between "<" and ">" of the tag that this
// ">" has just closed, without its line breaks. The text stays valid until
// the next call.
const char* assembleTag(unsigned char c);

// Puts the tag assembler back to its first state (a new document).
void resetTagScanner();

// The link that a tag text carries: the href of an element whose name starts
// with "a", the src of img and frame, the background of body; an empty text
// for end tags, comments, declarations, tags of fewer than 7 characters and
// every other tag. Valid until the next call.
const char* classifyTag(const char* tagText);

// The href of a base element ("base href=..."), which every later link of
// the page is resolved against; an empty text for every other tag. Valid
// until the next call of attributeValue.
const char* baseOfTag(const char* tagText);

// Replaces the character references in text by the UTF-8 form of what they
// stand for, as a browser reads an attribute value: "&#38;", "&#x26;" (the
// ";" optional) and the named "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
// "&nbsp;" (with their ";"). A number that is no character gives U+FFFD;
// any other "&" stays as it is.
void decodeCharacterReferences(char* text);

// The value of the first occurrence of name (without regard to case) in the
// tag text: blanks, one "=" and blanks are passed over; a value in double or
// single quotes runs to its closing quote (or the tag's end); an unquoted
// value runs to a blank or the tag's end. Its character references are
// decoded, then a fragment ("#" and what follows) is cut off and, in a quoted
// value, the blanks at its ends. An empty text when name does not occur.
// Valid until the next call.
const char* attributeValue(const char* tagText, const char* name);

// The link resolved against base as RFC 3986 (section 5) resolves a
// reference: scheme and authority (its port, a bracketed address) of the
// base kept, a path from the root taken from the root, "." and ".."
// segments removed (a ".." above the root dropped), the query kept, a
// fragment dropped. A link with a scheme keeps all but its dot segments when corvane
// fetches that scheme from a server (http, https, ftp, gopher, nntp, nntps,
// finger, time, popmail, pops; any case), and gives an empty text for any
// other scheme (mailto:, news:, javascript:, data:, file:, ...). A result
// longer than RESOLVED_LINK_SIZE - 1 characters gives an empty text. Valid
// until the next call.
const char* resolveLink(const char* base, const char* link);
