// FTP listing lines and paths from a server or a URL: the judgement of a
// line, the name taken from it (in place), the line written for it, the
// local-name test, and the split of a path into directory and file. Every
// text ends inside its buffer and a name never leads out of the directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "ftp/ftp.h"
#include "fuzzcheck.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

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
  // The name lies inside the line, after its last blank, without line ends.
  FUZZ_CHECK(name > text.text && name <= text.text + text.length);
  std::size_t blank = line.rfind(' ');
  FUZZ_CHECK(name == text.text + blank + 1);
  FUZZ_CHECK(std::strlen(text.text) == blank);
  std::string expectedName;
  for (char c : line.substr(blank + 1)) {
    if (c != '\r' && c != '\n') expectedName.push_back(c);
  }
  FUZZ_CHECK(name == expectedName);

  int plain = isPlainLocalName(name);
  std::string nameText(name);
  // Control characters: C0, DEL, and C1 in its two-byte UTF-8 form.
  bool control = false;
  for (std::size_t i = 0; i < nameText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(nameText[i]);
    unsigned char after = i + 1 < nameText.size() ? static_cast<unsigned char>(nameText[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && after >= 0x80 && after <= 0x9f)) control = true;
  }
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
