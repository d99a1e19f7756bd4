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

// The link is shown in the visible form of a name: a hostile link cannot
// move the cursor, change colours or, with a line end it wrote as a
// character reference, start a line of its own.
static void showLeftOut(const char* why, const char* link) {
  static char shown[4 * LINK_VALUE_SIZE + 1];
  linkshedPrint("\r\nLink left out (%s): ", why);
  visibleName(link, shown, sizeof shown);
  consoleWrite(shown, std::strlen(shown));
  linkshedPrint("\r\n");
}

// Whether the link starts with a scheme and its ":" (RFC 3986 syntax).
static bool hasScheme(const char* link) {
  if (std::isalpha(static_cast<unsigned char>(link[0])) == 0) return false;
  const char* p = link + 1;
  while (std::isalnum(static_cast<unsigned char>(*p)) != 0 || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':';
}

bool hasControlText(const char* text) {
  // The console's own rule for what it would not show as it stands.
  return holdsTerminalControls(text, std::strlen(text), consoleIsUtf8());
}

bool isServerChosenName(const char* url) {
  if (!equalsIgnoringCase(url, "ftp:", 4)) return false;
  // The file part: what follows the path's last "/" (corvane's FTP client
  // expands a pattern there, whether written or percent-encoded).
  const char* file = std::strrchr(url, '/');
  file = file != nullptr ? file + 1 : url + 4;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '*' || *p == '?') return true;
    if (*p == '%' && p[1] != '\0' &&
        (equalsIgnoringCase(p + 1, "2a", 2) || equalsIgnoringCase(p + 1, "3f", 2))) {
      return true;
    }
  }
  return false;
}

// The file name a local name that stands for a directory gets below it,
// the one corvane gives such a URL: an FTP listing, a gopher menu, a page.
static const char* directoryFileName(const char* url) {
  if (equalsIgnoringCase(url, "ftp:", 4)) return "00index.txt";
  if (equalsIgnoringCase(url, "gopher:", 7)) return "gopher.txt";
  return "index.htm";
}

bool localNameFor(const char* link, const char* resolved, const char* directory, bool baseSet, char* name,
                  std::size_t nameSize) {
  name[0] = '\0';
  bool fits = true;
  std::size_t directoryLength = std::strlen(directory);
  bool relative = !hasScheme(link) && !isSeparator(link[0]);
  if (relative && !baseSet && !hasParentComponent(link)) {
    // Inside the page's directory: the link as the page wrote it.
    fits = copyText(name, nameSize, link);
  } else if (hasScheme(link)) {
    // An absolute link is its own name (below directories named after it).
    fits = copyText(name, nameSize, resolved);
  } else if (directoryLength > 0 && std::strncmp(resolved, directory, directoryLength) == 0) {
    // Below the page's directory: the rest of the URL.
    fits = copyText(name, nameSize, resolved + directoryLength);
  } else if (!hasScheme(resolved)) {
    // Without a reference URL a link stays relative: its path from the root.
    const char* path = resolved;
    while (isSeparator(*path)) ++path;
    fits = copyText(name, nameSize, path);
  } else {
    // Anywhere else: below a directory named after the host (and the port,
    // when the URL names one), its path from the server's root. A user
    // and password never go into a name.
    const char* authority = std::strstr(resolved, "//");
    if (authority == nullptr) return false;
    authority += 2;
    const char* path = authority;
    while (*path != '\0' && *path != '/' && *path != '?') ++path;
    const char* host = authority;
    for (const char* p = authority; p < path; ++p) {
      if (*p == '@') host = p + 1;
    }
    // The port's ":" is the last one outside a bracketed address.
    const char* port = nullptr;
    for (const char* p = host; p < path; ++p) {
      if (*p == ':') port = p;
      if (*p == ']') port = nullptr;
    }
    const char* hostEnd = port != nullptr ? port : path;
    fits = copyTextPart(name, nameSize, host, static_cast<std::size_t>(hostEnd - host));
    for (char* p = name; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (fits && port != nullptr && port + 1 < path) {
      std::size_t used = std::strlen(name);
      fits = appendText(name, nameSize, "_") &&
             copyTextPart(name + used + 1, nameSize - used - 1, port + 1, static_cast<std::size_t>(path - port - 1));
    }
    fits = fits && appendText(name, nameSize, "/") && appendText(name, nameSize, *path == '/' ? path + 1 : path);
  }
  // A name that stands for a directory (none, one that ends in a separator,
  // a URL of a server and no path) gets the file name corvane gives it.
  std::size_t length = std::strlen(name);
  const char* nameAuthority = hasScheme(name) ? std::strstr(name, "//") : nullptr;
  bool serverOnly = nameAuthority != nullptr && std::strchr(nameAuthority + 2, '/') == nullptr;
  if (fits && (length == 0 || isSeparator(name[length - 1]) || serverOnly)) {
    if (length > 0 && !isSeparator(name[length - 1])) fits = appendText(name, nameSize, "/");
    fits = fits && appendText(name, nameSize, directoryFileName(resolved));
  }
  return fits;
}

// Whether name, its "./" parts left out, is the script's name as given or
// its last part (the script is run where it was written).
static bool namesScript(const char* name, const char* scriptName) {
  while (name[0] == '.' && isSeparator(name[1])) name += 2;
  while (scriptName[0] == '.' && isSeparator(scriptName[1])) scriptName += 2;
  const char* lastPart = scriptName;
  for (const char* p = scriptName; *p != '\0'; ++p) {
    if (isSeparator(*p)) lastPart = p + 1;
  }
  return equalIgnoringCase(name, scriptName) || equalIgnoringCase(name, lastPart);
}

// The "md" line and the download line of one link, added to the sets; a line
// that would not be safe to run is left out with a message. linkCount and
// directoryCount count what was added.
static void addLink(const LinkContext& context, const char* link, unsigned* linkCount, unsigned* directoryCount) {
  bool baseSet = context.documentBase[0] != '\0';
  const char* resolved = resolveLink(baseSet ? context.documentBase : context.linkBase, link);
  bool absolute = hasScheme(link);
  // The length test of the line as the page gives it ("corvane ", the URL, a
  // blank, the link and the line end against the reference URL plus 11).
  // A relative link, joined to the reference URL, always passes it; an
  // absolute or a mail link passes it only when long enough.
  std::size_t plainLength = 10 + std::strlen(resolved) + std::strlen(link);
  if (absolute && plainLength <= std::strlen(context.referenceUrl) + 11) return;

  bool mail = equalsIgnoringCase(link, "mailto:", 7);
  if (mail) {
    // The described line of a mail link: no URL, the link as its name.
    if (hasControlText(link) || link[7] == '\0') {
      showLeftOut("unsafe characters", link);
      return;
    }
  } else if (resolved[0] == '\0') {
    showLeftOut(absolute ? "not a URL corvane fetches" : "too long", link);
    return;
  }
  if (isServerChosenName(resolved)) {
    showLeftOut("an FTP wildcard: the server would choose the local names", link);
    return;
  }
  static char localName[LINKSHED_LINE_SIZE];
  if (mail) {
    copyText(localName, sizeof localName, link);
  } else if (!localNameFor(link, resolved, context.directory, baseSet, localName, sizeof localName)) {
    showLeftOut("too long", link);
    return;
  }
  ScriptSafety safety = judgeLink(localName);
  // A URL that corvane would read as an option, or with control characters.
  if (safety == SCRIPT_CONTROL || resolved[0] == '-' || hasControlText(resolved) || hasControlText(localName)) {
    showLeftOut("unsafe characters", link);
    return;
  }
  if (safety == SCRIPT_OUTSIDE) {
    showLeftOut("local name outside the current directory", link);
    return;
  }
  if (namesScript(localName, context.scriptName)) {
    showLeftOut("its local name is the script's own", link);
    return;
  }
  // corvane reads a name holding its word for "no name given" as none, and
  // then saves under a name of its own (News.txt, 00index.txt, the URL's).
  if (std::strstr(localName, "NoFIleNaME") != nullptr) {
    showLeftOut("its local name is corvane's word for none", link);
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
  bool driveLetter = std::isalpha(static_cast<unsigned char>(localName[0])) != 0 && localName[1] == ':';
  const char* directory = driveLetter ? localName + 2 : localName;
  const char* afterLast = directory;
  for (const char* p = directory; *p != '\0'; ++p) {
    if (isSeparator(*p)) afterLast = p + 1;
  }
  if (afterLast > directory) {
    static char directoryPart[LINKSHED_LINE_SIZE];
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
  static LinkContext context;
  context.referenceUrl = referenceUrl;
  context.linkBase = linkBase;
  context.scriptName = outputName;
  context.documentBase[0] = '\0';
  // The directory of the page that names below it keep their own form: the
  // reference URL cut after its last "/", with its query and fragment gone.
  copyText(context.directory, sizeof context.directory, linkBase);
  char* cut = std::strpbrk(context.directory, "?#");
  if (cut != nullptr) *cut = '\0';
  char* authority = std::strstr(context.directory, "//");
  char* pathStart = authority != nullptr ? std::strchr(authority + 2, '/') : context.directory;
  char* lastSlash = std::strrchr(context.directory, '/');
  if (authority != nullptr && pathStart == nullptr) {
    // A URL of a server and no path: its root.
    appendText(context.directory, sizeof context.directory, "/");
  } else if (lastSlash != nullptr && lastSlash >= pathStart) {
    lastSlash[1] = '\0';
  } else {
    context.directory[0] = '\0';
  }
  std::FILE* input = std::fopen(inputName, "rb");
  if (input == nullptr) reportError("Error: Could not open input file");
  // The script is opened here, so that a name it cannot have is told at
  // once, but it keeps what it holds until the page has been read.
  bool regular = false;
  int openError = 0;
  std::FILE* script = openAppendStream(outputName, true, &regular, &openError);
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
    // The first base element with an href is the base of the links after it
    // (a relative one resolved against the reference URL).
    const char* base = baseOfTag(tag);
    if (base[0] != '\0') {
      if (context.documentBase[0] == '\0') {
        copyText(context.documentBase, sizeof context.documentBase, resolveLink(linkBase, base));
      }
      continue;
    }
    const char* link = classifyTag(tag);
    if (std::strlen(link) <= 2) continue;
    static char linkCopy[LINK_VALUE_SIZE];
    copyText(linkCopy, sizeof linkCopy, link);
    addLink(context, linkCopy, &linkCount, &directoryCount);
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

  if (regular && !cutStreamFile(script, 0)) {
    std::fclose(script);
    reportError("Error: Could not write output file");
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
