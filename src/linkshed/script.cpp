// The command script: every link of the page becomes a "corvane" download
// line and, when it names a directory, an "md" line; both kinds are collected
// in sorted sets, and repeats are dropped as the sets are written. The links
// come from a page anyone may have written, and the script is run by a shell,
// so a link is quoted when it holds characters a shell interprets and left out
// when it could not be a plain local name under the current directory.
#include "linkshed/linkshed.h"

#include <cctype>
#include <cstring>

static StringTree directoryLines = {nullptr, 0};
static StringTree downloadLines = {nullptr, 0};
static char previousLine[LINKSHED_LINE_SIZE];
static bool previousKnown = false;

void resetLinkScript() {
  stringTreeClear(&directoryLines);
  stringTreeClear(&downloadLines);
  previousLine[0] = '\0';
  previousKnown = false;
  resetTagScanner();
}

static bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Characters a POSIX shell (or a shell that takes "^" for a pipe or "{" for
// expansion) would interpret in an unquoted word.
static bool isShellSpecial(unsigned char c) {
  return c != '\0' && std::strchr(";&|$`'\"()<>\\*?[]~{}!^# \t", c) != nullptr;
}

static bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when a component of name (between separators) is exactly "..".
static bool hasParentComponent(const char* name) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == '\0') return false;
      start = p + 1;
    }
  }
}

ScriptSafety judgeLink(const char* link) {
  // A leading "-" would make the word an option of corvane or of mkdir.
  if (link[0] == '-') return SCRIPT_CONTROL;
  bool special = false;
  for (const char* p = link; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isControl(c)) return SCRIPT_CONTROL;
    if (isShellSpecial(c)) special = true;
  }
  bool driveLetter = std::isalpha(static_cast<unsigned char>(link[0])) != 0 && link[1] == ':';
  if (isSeparator(link[0]) || driveLetter || hasParentComponent(link)) return SCRIPT_OUTSIDE;
  return special ? SCRIPT_QUOTED : SCRIPT_PLAIN;
}

bool appendShellWord(char* line, std::size_t lineSize, const char* text) {
  bool special = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (isShellSpecial(static_cast<unsigned char>(*p))) special = true;
  }
  if (!special) return appendText(line, lineSize, text);
  // Inside single quotes nothing is special but the quote itself, which is
  // closed, given escaped, and reopened.
  bool fits = appendText(line, lineSize, "'");
  for (const char* p = text; *p != '\0' && fits; ++p) {
    char one[2] = {*p, '\0'};
    fits = appendText(line, lineSize, *p == '\'' ? "'\\''" : one);
  }
  return fits && appendText(line, lineSize, "'");
}

bool cutReferenceUrl(const char* argument, char* url, std::size_t urlSize) {
  const char* lastSlash = std::strrchr(argument, '/');
  if (lastSlash == nullptr) return copyText(url, urlSize, argument) && appendText(url, urlSize, "/");
  std::size_t kept = static_cast<std::size_t>(lastSlash - argument) + 1;
  return kept < urlSize && copyTextPart(url, urlSize, argument, kept);
}

static bool equalIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    if (*a == '\0') return true;
  }
}

bool differsFromPrevious(const char* line) {
  if (previousKnown && equalIgnoringCase(previousLine, line)) return false;
  copyText(previousLine, sizeof previousLine, line);
  previousKnown = true;
  return true;
}

unsigned stringTreeWriteUnique(std::FILE* script, const StringTree* lines) {
  unsigned dropped = 0;
  StringTreeWalk walk;
  stringTreeWalkStart(&walk, lines);
  for (const char* line = stringTreeWalkNext(&walk); line != nullptr; line = stringTreeWalkNext(&walk)) {
    if (!differsFromPrevious(line)) {
      dropped += 1;
      continue;
    }
    if (!writeTextMode(script, line, std::strlen(line))) reportError("Error: Could not write output file");
  }
  return dropped;
}

// The link is shown in visible form: a hostile link cannot move the cursor
// or change colours.
static void showLeftOut(const char* why, const char* link) {
  linkshedPrint("\r\nLink left out (%s): ", why);
  consoleWritePeerText(link, std::strlen(link));
  linkshedPrint("\r\n");
}

// Whether the link starts with a scheme and its ":" (RFC 3986 syntax).
static bool hasScheme(const char* link) {
  if (std::isalpha(static_cast<unsigned char>(link[0])) == 0) return false;
  const char* p = link + 1;
  while (std::isalnum(static_cast<unsigned char>(*p)) != 0 || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':';
}

// The "md" line and the download line of one link, added to the sets; a line
// that would not be safe to run is left out with a message. linkCount and
// directoryCount count what was added.
static void addLink(const char* referenceUrl, const char* linkBase, const char* link, unsigned* linkCount,
                    unsigned* directoryCount) {
  const char* resolved = resolveLink(linkBase, link);
  bool absolute = hasScheme(link);
  // The length test of the line as the page gives it ("corvane ", the URL, a
  // blank, the link and the line end against the reference URL plus 11).
  // A relative link, joined to the reference URL, always passes it; an
  // absolute or a mail link passes it only when long enough.
  std::size_t plainLength = 10 + std::strlen(resolved) + std::strlen(link);
  if (absolute && plainLength <= std::strlen(referenceUrl) + 11) return;

  // A link from the server's root is saved under its path without the "/",
  // below the script's directory like every other link.
  const char* localName = (link[0] == '/' && link[1] != '/') ? link + 1 : link;
  ScriptSafety safety = judgeLink(localName);
  if (safety == SCRIPT_CONTROL) {
    showLeftOut("unsafe characters", link);
    return;
  }
  if (safety == SCRIPT_OUTSIDE) {
    showLeftOut("local name outside the current directory", link);
    return;
  }
  bool mail = equalsIgnoringCase(link, "mailto:", 7);
  if (resolved[0] == '\0' && !mail) {
    showLeftOut(absolute ? "not a URL corvane fetches" : "too long", link);
    return;
  }

  static char downloadLine[LINKSHED_LINE_SIZE];
  static char directoryLine[LINKSHED_LINE_SIZE];
  downloadLine[0] = '\0';
  bool fits = appendText(downloadLine, sizeof downloadLine, "corvane ") &&
              appendShellWord(downloadLine, sizeof downloadLine, resolved) &&
              appendText(downloadLine, sizeof downloadLine, " ") &&
              appendShellWord(downloadLine, sizeof downloadLine, localName) &&
              appendText(downloadLine, sizeof downloadLine, "\n");
  if (!fits) {
    showLeftOut("too long", link);
    return;
  }
  *linkCount += 1;

  // The directory part: after a drive letter and its colon, everything up to
  // and including the last slash or backslash (the same rule as splitPath,
  // without its length limit).
  const char* directory = (localName[0] != '\0' && localName[1] == ':') ? localName + 2 : localName;
  const char* afterLast = directory;
  for (const char* p = directory; *p != '\0'; ++p) {
    if (isSeparator(*p)) afterLast = p + 1;
  }
  if (afterLast > directory) {
    static char directoryPart[LINK_VALUE_SIZE];
    copyTextPart(directoryPart, sizeof directoryPart, directory, static_cast<std::size_t>(afterLast - directory));
    directoryLine[0] = '\0';
    appendText(directoryLine, sizeof directoryLine, "md ");
    appendShellWord(directoryLine, sizeof directoryLine, directoryPart);
    appendText(directoryLine, sizeof directoryLine, "\n");
    if (!stringTreeAddTo(&directoryLines, directoryLine)) reportError("Error allocating memory");
    *directoryCount += 1;
  }
  if (!stringTreeAddTo(&downloadLines, downloadLine)) reportError("Error allocating memory");
}

unsigned writeLinkScript(const char* inputName, const char* outputName, const char* referenceUrl,
                         const char* linkBase) {
  std::FILE* input = std::fopen(inputName, "rb");
  if (input == nullptr) reportError("Error: Could not open input file");
  std::FILE* script = std::fopen(outputName, "wb");
  if (script == nullptr) {
    std::fclose(input);
    reportError("Error: Could not open output file");
  }

  unsigned linkCount = 0;
  unsigned directoryCount = 0;
  // The progress line is rewritten whenever its count changes; rewriting the
  // same text for every byte read would only cost a write per byte.
  unsigned shownCount = 0;
  linkshedPrint("Processing URL # %u\r", linkCount);
  for (int c = std::fgetc(input); c != EOF; c = std::fgetc(input)) {
    const char* tag = assembleTag(static_cast<unsigned char>(c));
    // Single characters outside tags end here.
    if (std::strlen(tag) < 2) continue;
    const char* link = classifyTag(tag);
    if (std::strlen(link) <= 2) continue;
    static char linkCopy[LINK_VALUE_SIZE];
    copyText(linkCopy, sizeof linkCopy, link);
    addLink(referenceUrl, linkBase, linkCopy, &linkCount, &directoryCount);
    if (linkCount != shownCount) {
      shownCount = linkCount;
      linkshedPrint("Processing URL # %u\r", linkCount);
    }
  }
  bool readFailed = std::ferror(input) != 0;
  std::fclose(input);
  if (readFailed) {
    std::fclose(script);
    reportError("Error: Could not read input file");
  }

  stringTreeWriteUnique(script, &directoryLines);
  unsigned dropped = stringTreeWriteUnique(script, &downloadLines);
  if (std::fclose(script) != 0) reportError("Error: Could not write output file");

  if (dropped > 1) {
    linkshedPrint("\r\nDeleted %u duplicate URLs", dropped);
  } else if (dropped == 1) {
    linkshedPrint("\r\nDeleted 1 duplicate URL");
  }
  return static_cast<unsigned>(downloadLines.count) - dropped;
}
