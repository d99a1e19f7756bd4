// Environment variables that a test changes and puts back: one variable
// saved for the life of an object, and the settings that lead the URL
// parser to a credentials file or another anonymous password, cleared.
//
// Example:
//   class UrlTest : public ::testing::Test {
//    protected:
//     NoCredentialSettings environment_;  // no NETRC, ETC, anonymous password
//   };
#pragma once

#include <string>

// Keeps the value of an environment variable (or that it was not set) and
// puts it back on restore() and when the object goes away.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name);
  ~SavedVariable();
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

  // Puts the saved state back now (the destructor does it again).
  void restore();

 private:
  const char* name_;
  bool wasSet_ = false;
  std::string value_;
};

// NETRC, ETC, HOME and CORVANE_ANONYMOUS_PASSWORD unset for the life of the
// object: no credentials file (not even ~/.netrc) and the default anonymous password, whatever
// the environment of the test run holds. Each is put back afterwards.
class NoCredentialSettings {
 public:
  NoCredentialSettings();

 private:
  SavedVariable netrc_{"NETRC"};
  SavedVariable etc_{"ETC"};
  SavedVariable home_{"HOME"};
  SavedVariable anonymous_{"CORVANE_ANONYMOUS_PASSWORD"};
};
