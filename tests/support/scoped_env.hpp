#pragma once
// Sets or unsets one environment variable of the test process for a scope and puts the old
// value back at its end.
#include <optional>
#include <string>

namespace velkor::test {

class ScopedEnv {
 public:
  // value empty optional: the variable is removed for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velkor::test
