/*
 * Saves the variable's current value before changing it and writes that back on destruction; a
 * variable that was unset leaves old_ empty, so it is unset again.
 */
#include "tests/support/scoped_env.hpp"

#include <cstdlib>
#include <utility>

namespace velkor::test {

namespace {
void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, old_); }

}  // namespace velkor::test
