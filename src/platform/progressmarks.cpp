// The ten progress marks, light to full as the bar grows, in the character
// set of the user's locale: the code-page-437 bytes under code page 437,
// their UTF-8 forms under UTF-8, and plain ASCII marks under any other set.
#include "platform/consolewriter.h"

#include <cstring>

// Code-page-437 bytes of the ten marks, their UTF-8 forms, and the ASCII
// marks (never a control byte).
static const unsigned char markBytes[10] = {0xFA, 0xF9, 0xFE, 0x2B, 0x2A, 0x0F, 0xB0, 0xB1, 0xB2, 0xDB};
static const char* const markUtf8[10] = {"\xC2\xB7",     "\xE2\x88\x99", "\xE2\x96\xA0", "+",
                                         "*",            "\xE2\x98\xBC", "\xE2\x96\x91", "\xE2\x96\x92",
                                         "\xE2\x96\x93", "\xE2\x96\x88"};
static const char markAscii[11] = ".:=+*oO%@#";

unsigned char progressMarkByte(int index) { return markBytes[index % 10]; }

std::size_t progressMarkText(int index, char* text) {
  index %= 10;
  switch (consoleCharset()) {
    case CHARSET_UTF8: {
      std::size_t length = std::strlen(markUtf8[index]);
      std::memcpy(text, markUtf8[index], length);
      return length;
    }
    case CHARSET_CP437: text[0] = static_cast<char>(markBytes[index]); return 1;
    case CHARSET_ASCII: break;
  }
  text[0] = markAscii[index];
  return 1;
}
