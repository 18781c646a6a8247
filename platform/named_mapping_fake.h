#pragma once
// In-process objects with the same rules as the POSIX mappings, for tests
// (the testing target tavelo::testing; not part of the shipped library).
// Objects live in this fake only; two handles of one name share their bytes.
//
//   FakeNamedMappings fake;                 // installs itself; the mappings in
//                                           // force before are back when it goes
//   fake.removeObject("gone");              // as if its creator had ended
//   fake.failNextViews(1);                  // the next mapViewOfFile fails

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_mapping_internal.h"

namespace tavelo::platform {

class FakeNamedMappings final : public NamedMappings {
 public:
  FakeNamedMappings();            // installs itself as the mappings in force
  ~FakeNamedMappings() override;  // puts back the mappings installed before
  FakeNamedMappings(const FakeNamedMappings&) = delete;
  FakeNamedMappings& operator=(const FakeNamedMappings&) = delete;

  Result<MappingHandle> createFileMapping(std::string_view name, std::uint32_t size) override;
  Result<MappingView> mapViewOfFile(MappingHandle handle, std::size_t size) override;
  Result<void> unmapViewOfFile(std::byte* data) override;
  Result<void> closeHandle(MappingHandle handle) override;
  void releaseCreatedMappings() override;

  // Whether an object of that mapping name exists, and its size (0 when none).
  [[nodiscard]] bool exists(std::string_view name) const;
  [[nodiscard]] std::size_t objectSize(std::string_view name) const;
  // Removes the name (handles and views keep the old bytes).
  void removeObject(std::string_view name);
  // The next `count` calls of mapViewOfFile (createFileMapping) fail with ENOMEM.
  void failNextViews(int count) { m_failViews = count; }
  void failNextCreates(int count) { m_failCreates = count; }
  // Every name given to createFileMapping, in order (refused ones included).
  [[nodiscard]] const std::vector<std::string>& createdNames() const { return m_calls; }

 private:
  using Bytes = std::shared_ptr<std::vector<std::byte>>;
  NamedMappings* m_previous = nullptr;
  std::map<std::string, Bytes> m_objects;  // by shared-memory name
  std::set<std::string> m_createdHere;
  std::map<MappingHandle, Bytes> m_handles;
  std::multimap<std::byte*, Bytes> m_views;  // two views of one object share an address
  std::vector<std::string> m_calls;
  MappingHandle m_nextHandle = 1;
  int m_failViews = 0;
  int m_failCreates = 0;
};

}  // namespace tavelo::platform
