#pragma once
// A message-queue directory of the test's own: XDG_RUNTIME_DIR names, for the
// scope, a fresh directory of mode 0700, so that the programs a test starts
// find each other's queues in it and see no other program's (another test's
// running at the same time, the developer's own). Removed with its contents at
// the end; the value before is put back.
//
//   PrivateQueueDirectory queues;
//   ChildProcess emitter({...});   // inherits XDG_RUNTIME_DIR: its queue is
//                                  // queues.path() + "/tavelo/msgq-<tid>"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/scoped_environment.h"

namespace tavelo::testing {

class PrivateQueueDirectory {
 public:
  PrivateQueueDirectory() {
    char pattern[] = "/tmp/tavelo-rt-XXXXXX";  // mkdtemp makes it 0700
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    m_environment = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", m_path);
  }
  ~PrivateQueueDirectory() {
    m_environment.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  PrivateQueueDirectory(const PrivateQueueDirectory&) = delete;
  PrivateQueueDirectory& operator=(const PrivateQueueDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  std::unique_ptr<ScopedEnvironment> m_environment;
};

}  // namespace tavelo::testing
