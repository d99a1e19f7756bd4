// Text that came from a peer, made safe to show: a server must never be able
// to move the cursor, change colours or the window title, or ring the bell.
#include <cstring>

#include "platform/platform.h"

static constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence that starts at text[0] (2..4), or 0
// when the bytes there are no valid character (overlong, surrogate, cut).
static std::size_t utf8SequenceLength(const unsigned char* text, std::size_t count) {
  unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (count < length) return 0;
  if (text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

static std::size_t putHex(char* out, unsigned value) {
  out[0] = '\\';
  out[1] = 'x';
  out[2] = HEX_DIGITS[(value >> 4) & 0x0F];
  out[3] = HEX_DIGITS[value & 0x0F];
  return 4;
}

// The visible form; with lineBreaks, TAB, LF and a CR at a line end stay as
// they are (peer text shown by lines), else they are shown too (a name).
static std::size_t visibleForm(char* dest, std::size_t destSize, const char* src, std::size_t count, bool utf8,
                               std::size_t* consumed, bool lineBreaks) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(src);
  std::size_t out = 0, in = 0;
  if (destSize == 0) {
    if (consumed != nullptr) *consumed = 0;
    return 0;
  }
  // Room for the widest form of one character (a hex escape or a 4-byte
  // sequence) and the terminator.
  while (in < count && out + 5 <= destSize) {
    unsigned char c = text[in];
    if (lineBreaks && (c == '\t' || c == '\n')) {
      dest[out++] = static_cast<char>(c);
      ++in;
    } else if (lineBreaks && c == '\r' && (in + 1 == count || text[in + 1] == '\n')) {
      // A CR that ends a line (or ends this piece of text) stays.
      dest[out++] = '\r';
      ++in;
    } else if (c < 0x20 || c == 0x7F) {
      dest[out++] = '^';
      dest[out++] = c == 0x7F ? '?' : static_cast<char>(c + 0x40);
      ++in;
    } else if (c < 0x80) {
      dest[out++] = static_cast<char>(c);
      ++in;
    } else if (!utf8) {
      // Raw bytes: 0x80..0x9F are the C1 controls of an 8-bit character set.
      if (c <= 0x9F) {
        out += putHex(dest + out, c);
      } else {
        dest[out++] = static_cast<char>(c);
      }
      ++in;
    } else {
      std::size_t length = utf8SequenceLength(text + in, count - in);
      if (length == 0) {
        out += putHex(dest + out, c);
        ++in;
      } else if (length == 2 && c == 0xC2 && text[in + 1] <= 0x9F) {
        // U+0080..U+009F: the C1 controls, shown by their code.
        out += putHex(dest + out, text[in + 1]);
        in += 2;
      } else {
        std::memcpy(dest + out, text + in, length);
        out += length;
        in += length;
      }
    }
  }
  dest[out] = '\0';
  if (consumed != nullptr) *consumed = in;
  return out;
}

std::size_t visiblePeerText(char* dest, std::size_t destSize, const char* src, std::size_t count, bool utf8,
                            std::size_t* consumed) {
  return visibleForm(dest, destSize, src, count, utf8, consumed, true);
}

bool holdsTerminalControls(const char* text, std::size_t count, bool utf8) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (c < 0x20 || c == 0x7F) return true;
    if (c < 0x80) continue;
    if (!utf8) {
      if (c <= 0x9F) return true;
      continue;
    }
    std::size_t length = utf8SequenceLength(bytes + i, count - i);
    if (length == 0) return true;
    if (length == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F) return true;
    i += length - 1;
  }
  return false;
}

const char* visibleName(const char* name, char* shown, std::size_t size) {
  if (size == 0) return "";
  visibleForm(shown, size, name, std::strlen(name), consoleIsUtf8(), nullptr, false);
  return shown;
}

void consoleWritePeerText(const char* bytes, std::size_t count) {
  char shown[4096];
  bool utf8 = consoleIsUtf8();
  while (count > 0) {
    std::size_t consumed = 0;
    std::size_t length = visiblePeerText(shown, sizeof shown, bytes, count, utf8, &consumed);
    consoleWrite(shown, length);
    bytes += consumed;
    count -= consumed;
  }
}
