#include "platform/named_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelo::platform {
namespace {

// The part after "/" of a shared-memory name is one file name in /dev/shm.
constexpr std::size_t kMaxObjectNameBytes = 255;

bool keptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
}

// Returns -1 with errno set, like the call.
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// An object is ours only when this user owns it and nobody else may touch it.
bool isPrivateObject(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// Opens or creates the object; `created` tells which. -1 with errno on failure.
// The object name of a mapping to create, or nullopt with errno set: EINVAL
// for an empty name or a size of 0, ENAMETOOLONG for a name that does not fit.
// The real and the fake mappings refuse the same requests the same way.
std::optional<std::string> objectNameToCreate(std::string_view name, std::uint32_t size) {
  auto objectName = shmObjectName(name);
  if (!objectName) {
    errno = name.empty() ? EINVAL : ENAMETOOLONG;
    return std::nullopt;
  }
  if (size == 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  return objectName;
}

int openObject(const std::string& objectName, std::uint32_t size, bool& created) {
  // The name may be removed between a refused exclusive create and the open:
  // try again a few times rather than fail on that race.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); });
    if (fd >= 0) {
      // fchmod: a umask of 0200 or 0400 must not leave the owner without access.
      if (::fchmod(fd, 0600) != 0 ||
          retryOnEintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0) {
        const int saved = errno;
        ::shm_unlink(objectName.c_str());
        ::close(fd);
        errno = saved;
        return -1;
      }
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR, 0); });
    if (fd >= 0) {
      if (!isPrivateObject(fd)) {
        closeKeepingErrno(fd);
        return -1;
      }
      created = false;
      return fd;
    }
    if (errno != ENOENT) return -1;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

std::optional<std::string> shmObjectName(std::string_view mappingName, uid_t uid) {
  if (mappingName.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "/tavelo-" + std::to_string(uid) + "-";
  for (const char c : mappingName) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsIs(byte)) {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
    if (name.size() - 1 > kMaxObjectNameBytes) return std::nullopt;
  }
  return name;
}

std::optional<std::string> shmObjectName(std::string_view mappingName) {
  return shmObjectName(mappingName, ::geteuid());
}

PosixNamedMappings::PosixNamedMappings() : m_creator(::getpid()) {}

PosixNamedMappings::~PosixNamedMappings() {
  releaseCreatedMappings();
  const std::lock_guard lock(m_mutex);
  for (const auto& [handle, fd] : m_handles) ::close(fd);
}

MappingHandle PosixNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  const auto objectName = objectNameToCreate(name, size);
  if (!objectName) return 0;
  const std::lock_guard lock(m_mutex);
  bool created = false;
  const int fd = openObject(*objectName, size, created);
  if (fd < 0) return 0;
  if (created) m_created.insert(*objectName);
  while (m_nextHandle == 0 || m_handles.contains(m_nextHandle)) ++m_nextHandle;
  const MappingHandle handle = m_nextHandle++;
  m_handles.emplace(handle, fd);
  return handle;
}

MappingView PosixNamedMappings::mapViewOfFile(MappingHandle handle, std::size_t size) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    errno = EBADF;
    return {};
  }
  struct stat st {};
  if (::fstat(it->second, &st) != 0) return {};
  const auto realSize = static_cast<std::size_t>(st.st_size);
  if (size == 0) size = realSize;
  if (size == 0 || size > realSize) {
    errno = ENXIO;
    return {};
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second, 0);
  if (data == MAP_FAILED) return {};
  auto* bytes = static_cast<std::byte*>(data);
  m_views.emplace(bytes, size);
  return {bytes, size};
}

bool PosixNamedMappings::unmapViewOfFile(std::byte* data) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_views.find(data);
  if (it == m_views.end()) {
    errno = EINVAL;
    return false;
  }
  const int result = ::munmap(it->first, it->second);
  m_views.erase(it);
  return result == 0;
}

bool PosixNamedMappings::closeHandle(MappingHandle handle) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    errno = EBADF;
    return false;
  }
  const int fd = it->second;
  m_handles.erase(it);
  return ::close(fd) == 0;
}

void PosixNamedMappings::releaseCreatedMappings() {
  const std::lock_guard lock(m_mutex);
  // A forked child inherits the table but the objects are its parent's.
  if (::getpid() == m_creator) {
    for (const std::string& name : m_created) ::shm_unlink(name.c_str());
  }
  m_created.clear();
}

FakeNamedMappings::FakeNamedMappings() { setNamedMappings(this); }

FakeNamedMappings::~FakeNamedMappings() { setNamedMappings(nullptr); }

MappingHandle FakeNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  m_calls.emplace_back(name);
  const auto objectName = objectNameToCreate(name, size);
  if (!objectName) return 0;
  if (m_failCreates > 0) {
    --m_failCreates;
    errno = ENOMEM;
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

namespace {

NamedMappings* g_mappings = nullptr;

PosixNamedMappings& posixMappings() {
  // Destroyed at normal exit, which removes the objects this process created.
  static PosixNamedMappings mappings;
  return mappings;
}

}  // namespace

NamedMappings& namedMappings() { return g_mappings != nullptr ? *g_mappings : posixMappings(); }

void setNamedMappings(NamedMappings* mappings) { g_mappings = mappings; }

void releaseCreatedMappings() { namedMappings().releaseCreatedMappings(); }

}  // namespace tavelo::platform
