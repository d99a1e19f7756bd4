// Paths: splitting one into drive, directory, name and extension, with '/'
// and '\' both taken as separators, and whether a name is taken.
#include "platform/platform.h"

#include <sys/stat.h>

#include <cstring>

// Cuts the path from left to right: the drive prefix is skipped first, the last separator then
// ends the directory, and the last dot after that starts the extension, so "c:\a.b\read.me" gives
// "c:", "\a.b\", "read" and ".me".
void splitPath(const char* path, PathParts* parts) {
  parts->drive[0] = parts->directory[0] = parts->name[0] = parts->extension[0] = '\0';
  if (path[0] != '\0' && path[1] == ':') {
    copyTextPart(parts->drive, sizeof parts->drive, path, 2);
    path += 2;
  }
  const char* lastSeparator = nullptr;
  for (const char* p = path; *p != '\0'; p++) {
    if (*p == '/' || *p == '\\') lastSeparator = p;
  }
  const char* nameStart = path;
  if (lastSeparator != nullptr) {
    copyTextPart(parts->directory, sizeof parts->directory, path, static_cast<std::size_t>(lastSeparator - path + 1));
    nameStart = lastSeparator + 1;
  }
  // Searching from nameStart keeps a dot in a directory out of this; ".profile" becomes all
  // extension with an empty name.
  const char* dot = std::strrchr(nameStart, '.');
  if (dot == nullptr) {
    copyText(parts->name, sizeof parts->name, nameStart);
  } else {
    copyTextPart(parts->name, sizeof parts->name, nameStart, static_cast<std::size_t>(dot - nameStart));
    copyText(parts->extension, sizeof parts->extension, dot);
  }
}

bool fileExists(const char* path) {
  struct stat entry;
  return lstat(path, &entry) == 0;
}
