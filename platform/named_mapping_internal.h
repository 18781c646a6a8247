#pragma once
// The POSIX named mappings and the seam that swaps them, for the library's own
// code and its tests (not exported).

#include <tavelo/platform/named_mapping.h>

namespace tavelo::platform {

// POSIX shared memory (shm_open, ftruncate when new, mmap). Thread-safe.
class PosixNamedMappings final : public NamedMappings {
 public:
  PosixNamedMappings();
  ~PosixNamedMappings() override;  // removes the objects this process created
  PosixNamedMappings(const PosixNamedMappings&) = delete;
  PosixNamedMappings& operator=(const PosixNamedMappings&) = delete;

  Result<MappingHandle> createFileMapping(std::string_view name, std::uint32_t size) override;
  Result<MappingView> mapViewOfFile(MappingHandle handle, std::size_t size) override;
  Result<void> unmapViewOfFile(std::byte* data) override;
  Result<void> closeHandle(MappingHandle handle) override;
  void releaseCreatedMappings() override;

 private:
  std::mutex m_mutex;
  pid_t m_creator;  // the process whose objects these are
  MappingHandle m_nextHandle = 1;
  std::map<MappingHandle, int> m_handles;     // handle -> descriptor
  std::map<std::byte*, std::size_t> m_views;  // address -> length
  std::set<std::string> m_created;            // object names this process created
};

// Installs mappings; nullptr puts the POSIX ones back. The caller keeps
// ownership. Returns the mappings installed before (nullptr: the POSIX ones).
NamedMappings* setNamedMappings(NamedMappings* mappings);

}  // namespace tavelo::platform
