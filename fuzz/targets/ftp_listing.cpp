// FTP listing lines and paths from a server or a URL: the judgement of a
// line, the name taken from it (in place), the line written for it, the
// local-name test, and the split of a path into directory and file. Every
// text ends inside its buffer and a name never leads out of the directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "ftp/ftp.h"
#include "platform/platform.h"
#include "fuzzcheck.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

// An independent statement of the terminal rule, byte by byte.
bool hasTerminalControl(const std::string& text, bool utf8) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c < 0x80) continue;
    if (!utf8) {
      if (c <= 0x9f) return true;
      continue;
    }
    std::size_t extra = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
    if (extra == 0 || i + extra >= text.size()) return true;
    std::uint32_t point = c & (extra == 1 ? 0x1f : extra == 2 ? 0x0f : 0x07);
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return true;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points past U+10FFFF are invalid.
    if ((extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10ffff)) ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return true;
    }
    if (point >= 0x80 && point <= 0x9f) return true;
    i += extra;
  }
  return false;
}

void checkLine(const std::string& line, std::size_t outSize, const std::string& remotePath) {
  fuzz::HeapText text(line);
  ListingKind kind = classifyListingLine(text.text);
  FUZZ_CHECK(kind >= LISTING_IGNORED && kind <= LISTING_OTHER);
  if (line.empty()) FUZZ_CHECK(kind == LISTING_IGNORED);

  const char* name = nullptr;
  bool split = splitListingLine(text.text, &name);
  FUZZ_CHECK(split == (line.find(' ') != std::string::npos));
  if (!split) {
    FUZZ_CHECK(std::memcmp(text.text, line.data(), line.size()) == 0);
    return;
  }
  // The name lies inside the line, right after a blank that now ends the
  // columns before it: after the date column of a Unix-style line, after
  // the third column of a DOS-style one, else after the last blank. It is
  // the rest of the line without line ends.
  FUZZ_CHECK(name > text.text && name <= text.text + text.length);
  std::size_t blank = static_cast<std::size_t>(name - text.text) - 1;
  FUZZ_CHECK(line[blank] == ' ');
  FUZZ_CHECK(std::strlen(text.text) == blank);
  FUZZ_CHECK(std::memcmp(text.text, line.data(), blank) == 0);
  std::string expectedName;
  for (char c : line.substr(blank + 1)) {
    if (c != '\r' && c != '\n') expectedName.push_back(c);
  }
  FUZZ_CHECK(name == expectedName);

  int plain = isPlainLocalName(name);
  std::string nameText(name);
  // Control characters for the terminal: C0 and DEL; C1 as raw bytes
  // outside a UTF-8 console, and as U+0080-U+009F or invalid UTF-8 inside one.
  bool control = hasTerminalControl(nameText, consoleIsUtf8());
  FUZZ_CHECK(plain == (!nameText.empty() && nameText != "." && nameText != ".." &&
                       nameText.find('/') == std::string::npos && !control));

  std::string outBuffer(outSize + 1, '\x7f');
  fuzz::HeapText pathText(remotePath);
  bool fitted = formatListingLine(outBuffer.data(), outSize, text.text, pathText.text, name);
  FUZZ_CHECK(outBuffer[outSize] == '\x7f');
  std::string expected = remotePath.size() > 1 ? std::string(text.text) + " " + remotePath + "/" + name + "\n"
                                               : std::string(text.text) + " /" + name + "\n";
  if (outSize > 0) FUZZ_CHECK(fuzz::terminatedWithin(outBuffer.data(), outSize));
  FUZZ_CHECK(fitted == (expected.size() < outSize));
  if (fitted) FUZZ_CHECK(expected == outBuffer.c_str());
}

void checkPath(const std::string& path, std::size_t directorySize, std::size_t fileSize) {
  fuzz::HeapText text(path);
  std::string directory(directorySize + 1, '\x7f');
  std::string file(fileSize + 1, '\x7f');
  bool fitted = splitFtpPath(text.text, directory.data(), directorySize, file.data(), fileSize);
  FUZZ_CHECK(directory[directorySize] == '\x7f' && file[fileSize] == '\x7f');
  if (!fitted) return;
  FUZZ_CHECK(fuzz::terminatedWithin(directory.data(), directorySize));
  FUZZ_CHECK(fuzz::terminatedWithin(file.data(), fileSize));
  // Nothing is lost and nothing added: directory and file make the path.
  FUZZ_CHECK(std::string(directory.c_str()) + file.c_str() == path);
  FUZZ_CHECK(std::strpbrk(file.c_str(), "/\\") == nullptr || path.size() < 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t outSize = input.ConsumeIntegralInRange<std::size_t>(0, 3000);
  std::size_t directorySize = input.ConsumeIntegralInRange<std::size_t>(1, 1100);
  std::size_t fileSize = input.ConsumeIntegralInRange<std::size_t>(1, 1100);
  std::string remotePath = asText(input.ConsumeRandomLengthString(1100));
  std::string line = asText(input.ConsumeRandomLengthString(4096));
  checkLine(line, outSize, remotePath);
  checkPath(remotePath, directorySize, fileSize);
  return 0;
}
