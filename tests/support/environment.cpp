// Saving and putting back environment variables around a test.
#include "environment.h"

#include <cstdlib>

SavedVariable::SavedVariable(const char* name) : name_(name) {
  const char* value = std::getenv(name);
  wasSet_ = value != nullptr;
  // Copied, because a later setenv or unsetenv may invalidate the pointer that getenv returned.
  if (wasSet_) value_ = value;
}

SavedVariable::~SavedVariable() { restore(); }

void SavedVariable::restore() {
  if (wasSet_) {
    setenv(name_, value_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

// The members are constructed before this body runs, so they hold the old values already.
NoCredentialSettings::NoCredentialSettings() {
  unsetenv("NETRC");
  unsetenv("ETC");
  unsetenv("HOME");
  unsetenv("CORVANE_ANONYMOUS_PASSWORD");
}
