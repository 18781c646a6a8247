#include "platform/named_mapping_fake.h"

#include <cerrno>

#include "platform/named_mapping_internal.h"
#include "platform/named_mapping_request.h"
#include "platform/sys_io_internal.h"

namespace tavelo::platform {

FakeNamedMappings::FakeNamedMappings() : m_previous(setNamedMappings(this)) {}

FakeNamedMappings::~FakeNamedMappings() { setNamedMappings(m_previous); }

MappingHandle FakeNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  m_calls.emplace_back(name);
  const auto objectName = objectNameToCreate(name, size);
  if (!objectName) return 0;
  if (m_failCreates > 0) {
    --m_failCreates;
    errno = ENOMEM;
    return 0;
  }
  const auto existing = m_objects.find(*objectName);
  if (existing == m_objects.end() && sys::passesFileSizeLimit(size)) {
    errno = EFBIG;  // as the POSIX objects: a new object past `ulimit -f`
    return 0;
  }
  Bytes& object = m_objects[*objectName];
  if (!object) {
    object = std::make_shared<std::vector<std::byte>>(size);
    m_createdHere.insert(*objectName);
  }
  while (m_nextHandle == 0 || m_handles.contains(m_nextHandle)) ++m_nextHandle;
  const MappingHandle handle = m_nextHandle++;
  m_handles.emplace(handle, object);
  return handle;
}

MappingView FakeNamedMappings::mapViewOfFile(MappingHandle handle, std::size_t size) {
  const auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    errno = EBADF;
    return {};
  }
  if (m_failViews > 0) {
    --m_failViews;
    errno = ENOMEM;
    return {};
  }
  const Bytes& object = it->second;
  if (size == 0) size = object->size();
  if (size == 0 || size > object->size()) {
    errno = ENXIO;
    return {};
  }
  m_views.emplace(object->data(), object);
  return {object->data(), size};
}

bool FakeNamedMappings::unmapViewOfFile(std::byte* data) {
  const auto it = m_views.find(data);
  if (it == m_views.end()) {
    errno = EINVAL;
    return false;
  }
  m_views.erase(it);
  return true;
}

bool FakeNamedMappings::closeHandle(MappingHandle handle) {
  if (m_handles.erase(handle) == 0) {
    errno = EBADF;
    return false;
  }
  return true;
}

void FakeNamedMappings::releaseCreatedMappings() {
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
