// The run of linkshed: the arguments, the banner, the script and the closing
// count, which also decides the exit status.
#include "linkshed/linkshed.h"

#include <cstring>

#include "url/url.h"

void linkshedMain(int argc, char** argv) {
  if (argc < 2 || argc > 4) showUsage();
  static char inputName[LINKSHED_NAME_SIZE];
  static char referenceUrl[LINKSHED_URL_SIZE];
  static char outputName[LINKSHED_NAME_SIZE];
  static char linkBase[LINKSHED_URL_SIZE];
  if (!copyText(inputName, sizeof inputName, argv[1])) reportError("Error: input filename too long");
  referenceUrl[0] = '\0';
  linkBase[0] = '\0';
  if (argc > 2 && !cutReferenceUrl(argv[2], referenceUrl, sizeof referenceUrl)) {
    reportError("Error: reference url too long");
  }
  // Links are resolved against the reference URL as given (a query or a
  // missing path matter); one without any "/" is taken in its cut form.
  if (argc > 2 && !copyText(linkBase, sizeof linkBase, std::strchr(argv[2], '/') != nullptr ? argv[2] : referenceUrl)) {
    reportError("Error: reference url too long");
  }
  if (!copyText(outputName, sizeof outputName, argc > 3 ? argv[3] : LINKSHED_DEFAULT_SCRIPT)) {
    reportError("Error: output filename too long");
  }

  showBanner();
  linkshedPrint("\r\nProcessing: %s\r\n", inputName);
  // The reference URL may carry a password: the console shows it masked.
  static char shownUrl[LINKSHED_URL_SIZE + 16];
  maskUrlPassword(referenceUrl, shownUrl, sizeof shownUrl);
  linkshedPrint("Beginning url is: %s\r\n", shownUrl);
  linkshedPrint("Saving to: %s\r\n\r\n", outputName);

  unsigned found = writeLinkScript(inputName, outputName, referenceUrl, linkBase);
  if (found < 1) {
    linkshedPrint("\r\n\r\nNo URLs found in file" LINKSHED_PLAIN "\r\n");
    linkshedExit(LINKSHED_NONE_FOUND);
  }
  if (found > 1) {
    linkshedPrint("\r\n\r\nSuccess - Found %u URLs" LINKSHED_PLAIN "\r\n", found);
  } else {
    linkshedPrint("\r\n\r\nSuccess - Found 1 URL" LINKSHED_PLAIN "\r\n");
  }
  linkshedExit(LINKSHED_FOUND);
}
