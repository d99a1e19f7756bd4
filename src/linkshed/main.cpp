// linkshed's entry point: the two long words every command-line tool
// answers, then the run.
#include "linkshed/linkshed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The options count only as the sole argument: "linkshed --help x" has argc 3, so "--help" becomes
// the input filename.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs("Usage: linkshed [input filename] (reference_url) (output filename)\n"
               "\n"
               "Reads a saved HTML page and writes a script of its links: md lines for\n"
               "the directories, corvane lines for the files.\n"
               "\n"
               "  --help     show this text\n"
               "  --version  show the version\n",
               stdout);
    // Flushing now exposes a failed write, such as a full disk, while the exit status can still
    // report it.
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : LINKSHED_FAILED;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("linkshed 1.0\n", stdout);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : LINKSHED_FAILED;
  }
  // Does not return: linkshedMain ends through linkshedExit, which sets the status.
  linkshedMain(argc, argv);
}
