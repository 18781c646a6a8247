/*
 * Simulates named shared memory inside the process: each object name maps to a shared byte buffer,
 * and every handle and view holds its own reference, so the bytes outlive removal of the name
 * while any handle or view remains. createFileMapping checks the request as the POSIX mappings do
 * before it finds or makes the buffer, and the injected failures count down by one per call.
 */
#include "platform/named_mapping_fake.h"

#include <cerrno>
#include <string>

#include "platform/named_mapping_internal.h"
#include "platform/named_mapping_request.h"
#include "platform/sys_io_internal.h"

namespace tavelo::platform {

FakeNamedMappings::FakeNamedMappings() : m_previous(setNamedMappings(this)) {}

FakeNamedMappings::~FakeNamedMappings() { setNamedMappings(m_previous); }

Result<MappingHandle> FakeNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  try {
    m_calls.emplace_back(name);
    Result<std::string> objectName = objectNameToCreate(name, size);
    if (!objectName) return objectName.error();
    // This is checked before the lookup, so an injected failure is used up even by a name that
    // already exists.
    if (m_failCreates > 0) {
      --m_failCreates;
      return SysError::withContext(ENOMEM, "cannot create " + *objectName);
    }
    const auto existing = m_objects.find(*objectName);
    if (existing == m_objects.end() && sys::passesFileSizeLimit(size)) {
      // As the POSIX objects: a new object past `ulimit -f`.
      return SysError::withContext(EFBIG, "cannot grow " + *objectName);
    }
    // operator[] adds an empty pointer for a new name; an existing name keeps its bytes and size,
    // so create("a", 4096) then create("a", 100) gives a second handle on the same 4096 bytes.
    Bytes& object = m_objects[*objectName];
    if (!object) {
      object = std::make_shared<std::vector<std::byte>>(size);
      m_createdHere.insert(*objectName);
    }
    while (m_nextHandle == 0 || m_handles.contains(m_nextHandle)) ++m_nextHandle;
    const MappingHandle handle = m_nextHandle++;
    m_handles.emplace(handle, object);
    return handle;
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<MappingView> FakeNamedMappings::mapViewOfFile(MappingHandle handle, std::size_t size) {
  try {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return SysError::withContext(EBADF, "mapping handle " + std::to_string(handle));
    if (m_failViews > 0) {
      --m_failViews;
      return SysError::withContext(ENOMEM, "cannot map the view");
    }
    const Bytes& object = it->second;
    // A size of 0 means the whole object: for 4096 bytes, 0 maps all 4096, while 5000 fails with
    // ENXIO.
    if (size == 0) size = object->size();
    if (size == 0 || size > object->size()) {
      return SysError::withContext(
          ENXIO, "a view of " + std::to_string(size) + " bytes of an object of " + std::to_string(object->size()));
    }
    // Each map adds an entry under the start address and each unmap removes one, so every view
    // must be unmapped once.
    m_views.emplace(object->data(), object);
    return MappingView{object->data(), size};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<void> FakeNamedMappings::unmapViewOfFile(std::byte* data) {
  try {
    const auto it = m_views.find(data);
    if (it == m_views.end()) return SysError::withContext(EINVAL, "not a view of a mapping");
    m_views.erase(it);
    return {};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<void> FakeNamedMappings::closeHandle(MappingHandle handle) {
  try {
    if (m_handles.erase(handle) == 0) return SysError::withContext(EBADF, "mapping handle " + std::to_string(handle));
    return {};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

void FakeNamedMappings::releaseCreatedMappings() {
  // Names dropped by removeObject are no longer listed here, so only objects created here and
  // still named are erased.
  for (const std::string& name : m_createdHere) m_objects.erase(name);
  m_createdHere.clear();
}

bool FakeNamedMappings::exists(std::string_view name) const {
  const auto objectName = shmObjectName(name);
  return objectName && m_objects.contains(*objectName);
}

std::size_t FakeNamedMappings::objectSize(std::string_view name) const {
  const auto objectName = shmObjectName(name);
  if (!objectName) return 0;
  const auto it = m_objects.find(*objectName);
  return it == m_objects.end() ? 0 : it->second->size();
}

void FakeNamedMappings::removeObject(std::string_view name) {
  const auto objectName = shmObjectName(name);
  if (!objectName) return;
  m_objects.erase(*objectName);
  m_createdHere.erase(*objectName);
}

}  // namespace tavelo::platform
