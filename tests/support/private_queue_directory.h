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

#include <memory>
#include <string>

#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::testing {

class PrivateQueueDirectory {
 public:
  PrivateQueueDirectory()
      : m_path(m_tree.string()), m_environment(std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", m_path)) {}
  ~PrivateQueueDirectory() { m_environment.reset(); }
  PrivateQueueDirectory(const PrivateQueueDirectory&) = delete;
  PrivateQueueDirectory& operator=(const PrivateQueueDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  TemporaryDirectory m_tree{"tavelo-rt"};  // mode 0700
  std::string m_path;
  std::unique_ptr<ScopedEnvironment> m_environment;
};

}  // namespace tavelo::testing
