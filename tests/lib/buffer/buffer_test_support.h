#pragma once
// Helpers for the item buffer tests: header bytes read and written at literal
// offsets (never through TGlobalMem), memory of an exact size, and two views of
// one memory at different addresses.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <tavelo/buffer/buffer.h>
#include "lib/buffer/u_buffer.h"

namespace tavelo::buffer::testing {

// Offsets of the header's fields, as literals.
inline constexpr std::size_t kOffMode = 0;
inline constexpr std::size_t kOffInitMark = 1;
inline constexpr std::size_t kOffSubscribers = 2;
inline constexpr std::size_t kOffReserved3 = 3;
inline constexpr std::size_t kOffBootNumber = 4;
inline constexpr std::size_t kOffItemNumber = 6;
inline constexpr std::size_t kOffScanNumber = 8;
inline constexpr std::size_t kOffItemSize = 10;
inline constexpr std::size_t kOffTotalSize = 12;
inline constexpr std::size_t kOffUsedCount = 8816;
inline constexpr std::size_t kOffItems = 8818;
constexpr std::size_t slotOffset(std::size_t slot) { return 16 + 8 * slot; }
constexpr std::size_t usedOffset(std::size_t slot) { return slotOffset(slot) + 4; }
constexpr std::size_t sentOffset(std::size_t slot) { return slotOffset(slot) + 5; }

inline const std::uint8_t* bytes(const void* mem) { return static_cast<const std::uint8_t*>(mem); }

inline std::uint8_t u8At(const void* mem, std::size_t offset) { return bytes(mem)[offset]; }
inline std::uint16_t u16At(const void* mem, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes(mem)[offset] | bytes(mem)[offset + 1] << 8);
}
inline std::uint32_t u32At(const void* mem, std::size_t offset) {
  return std::uint32_t{u16At(mem, offset)} | std::uint32_t{u16At(mem, offset + 2)} << 16;
}
inline void putU8(void* mem, std::size_t offset, std::uint8_t value) {
  static_cast<std::uint8_t*>(mem)[offset] = value;
}
inline void putU16(void* mem, std::size_t offset, std::uint16_t value) {
  putU8(mem, offset, static_cast<std::uint8_t>(value));
  putU8(mem, offset + 1, static_cast<std::uint8_t>(value >> 8));
}
inline void putU32(void* mem, std::size_t offset, std::uint32_t value) {
  putU16(mem, offset, static_cast<std::uint16_t>(value));
  putU16(mem, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Heap memory of exactly `size` bytes (AddressSanitizer guards the byte past
// it), filled with `fill`.
class ExactMemory {
 public:
  explicit ExactMemory(std::size_t size, std::uint8_t fill = 0)
      : m_bytes(new std::byte[size == 0 ? 1 : size]), m_size(size) {
    std::memset(m_bytes.get(), fill, size);
  }
  [[nodiscard]] std::byte* data() const { return m_bytes.get(); }
  [[nodiscard]] std::size_t size() const { return m_size; }

 private:
  std::unique_ptr<std::byte[]> m_bytes;
  std::size_t m_size;
};

// Two read-write views of one zero-filled memory, as two processes map one
// mapping: the same bytes at two different addresses.
class TwoViews {
 public:
  explicit TwoViews(std::size_t size) : m_size(size) {
    const int fd = ::memfd_create("tavelo-buffer-views", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    m_first = sized ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    m_second = sized ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (m_first == MAP_FAILED || m_second == MAP_FAILED) {
      unmap();
      throw std::runtime_error("mmap failed");
    }
  }
  ~TwoViews() { unmap(); }
  TwoViews(const TwoViews&) = delete;
  TwoViews& operator=(const TwoViews&) = delete;

  [[nodiscard]] std::byte* first() const { return static_cast<std::byte*>(m_first); }
  [[nodiscard]] std::byte* second() const { return static_cast<std::byte*>(m_second); }
  [[nodiscard]] std::size_t size() const { return m_size; }

 private:
  void unmap() {
    if (m_first != MAP_FAILED) ::munmap(m_first, m_size);
    if (m_second != MAP_FAILED) ::munmap(m_second, m_size);
    m_first = m_second = MAP_FAILED;
  }
  std::size_t m_size;
  void* m_first = MAP_FAILED;
  void* m_second = MAP_FAILED;
};

// The unit record every object record is initialized from.
inline void initBufferUnit() { BufferUnitInitialization(); }

// Sets `sut` up as a shared buffer and lays it out in `mem`; inactive record.
inline void layOutShared(TOBuffer& sut, void* mem, std::size_t size, UWord number, UWord itemSize) {
  errors::TPError perr = nullptr;
  sut.Pinit(0, 0, errors::RouteFile, number, itemSize, TOBufferMode::bmShared, perr);
  sut.FAlloc(mem, size);
}

}  // namespace tavelo::buffer::testing
