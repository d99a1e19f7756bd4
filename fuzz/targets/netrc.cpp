// The credentials file reader on arbitrary files: the input is written to a
// file that NETRC (or ETC) names, and the lookup runs for a host taken from
// the input. What it fills ends inside its field, is one word of the file,
// and a record that already named a user is never completed from the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzcheck.h"
#include "platform/platform.h"
#include "url/url.h"

namespace {

std::string directory;
std::string filePath;

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// True when word (not empty) stands in the file ending at a blank, a line end
// or the end. (Its start need not follow a blank: the keywords are compared
// over their own letters only, so "login!joe" names the user "!joe".)
bool isWordOfFile(const std::string& file, const std::string& word) {
  for (std::size_t at = file.find(word); at != std::string::npos; at = file.find(word, at + 1)) {
    std::size_t after = at + word.size();
    bool endsWord = after == file.size() || file[after] == ' ' || file[after] == '\r' || file[after] == '\n' ||
                    file[after] == '\0';
    if (endsWord) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/corvane-fuzz-netrc-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::abort();
  directory = made;
  filePath = directory + "/netrc";
  std::atexit([] {
    unlink(filePath.c_str());
    rmdir(directory.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: bit 0 chooses NETRC or ETC, bit 1 a record that already names a
  // user. Then the host up to the first LF, then the file.
  unsigned choice = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t lineEnd = rest.find('\n');
  std::string host = rest.substr(0, lineEnd);
  std::string file = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);
  host = host.substr(0, std::strlen(host.c_str()));
  if (host.size() >= HOST_NAME_SIZE) host.resize(HOST_NAME_SIZE - 1);
  if (!writeWhole(filePath, file)) std::abort();
  if ((choice & 1) != 0) {
    setenv("NETRC", filePath.c_str(), 1);
    unsetenv("ETC");
  } else {
    unsetenv("NETRC");
    setenv("ETC", directory.c_str(), 1);
  }

  UrlRecord record;
  std::memset(&record, 0, sizeof record);
  copyText(record.hostname, HOST_NAME_SIZE, host.c_str());
  bool namedUser = (choice & 2) != 0;
  if (namedUser) copyText(record.username, USER_NAME_SIZE, "given");
  UrlRecord before = record;

  int have = haveCredentials(&record);
  FUZZ_CHECK(have == 0 || have == 1);
  FUZZ_CHECK(fuzz::terminatedWithin(record.username, USER_NAME_SIZE));
  FUZZ_CHECK(fuzz::terminatedWithin(record.password, PASSWORD_SIZE));
  FUZZ_CHECK(std::memcmp(record.hostname, before.hostname, HOST_NAME_SIZE) == 0);
  FUZZ_CHECK(have == ((record.username[0] != '\0' || record.password[0] != '\0') ? 1 : 0));
  if (namedUser) {
    FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    return 0;
  }
  // A password never comes without its user, and each is a word of the file
  // with no blank or line end in it.
  if (record.password[0] != '\0') FUZZ_CHECK(record.username[0] != '\0');
  for (const char* field : {record.username, record.password}) {
    if (field[0] == '\0') continue;
    FUZZ_CHECK(std::strpbrk(field, " \r\n") == nullptr);
    FUZZ_CHECK(isWordOfFile(file, field));
  }
  return 0;
}
