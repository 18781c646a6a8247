#pragma once
// An environment variable set or removed for a scope, for tests.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace tavelo::testing {

// Sets (or, with nullopt, removes) an environment variable for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
    if (const char* before = std::getenv(m_name.c_str())) m_before = before;
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ~ScopedEnvironment() {
    if (m_before) {
      ::setenv(m_name.c_str(), m_before->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_before;
};

}  // namespace tavelo::testing
