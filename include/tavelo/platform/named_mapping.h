#pragma once
// Named file mappings: memory that several programs of the same user map by name.
//
// createFileMapping(name, size) stands for a mapping backed by the paging file
// (no file, read-write, size high part 0, size low part `size`); mapViewOfFile
// (handle, size) for a writable view from offset 0. On Linux each mapping is a
// POSIX shared-memory object.
//
// Semantics the callers rely on:
// - Creating a name that exists opens the existing object and keeps its size
//   (the size argument is then ignored); a new object is zero-filled.
// - A view never reaches past the object's real size: asking for more fails;
//   size 0 asks for the whole object.
// - Handles and views stay until the process ends unless closeHandle /
//   unmapViewOfFile release them; closing a handle leaves its views valid.
// - Objects are the owning user's alone: created with mode 0600, and an
//   existing object owned by another user, or with any group or other
//   permission bit, is refused (someone may have squatted the name).
//
// Name rule (shmObjectName): the object is "/tavelo-<uid>-" followed by the
// mapping name (Windows-1252 bytes) with every byte outside [A-Za-z0-9._-]
// written as "%XX" (two upper-case hex digits), '%' included. The part after
// "/" may hold at most 255 bytes; longer names, and the empty name, are refused.
// With uid 1000:
//   "U_ERRORVGErrMsg"  -> "/tavelo-1000-U_ERRORVGErrMsg"
//   "a/b c%"           -> "/tavelo-1000-a%2Fb%20c%25"
//   "\xE9t\xE9"        -> "/tavelo-1000-%E9t%E9"
// so for uid 1000 a name of 243 plain characters is the longest that fits.
//
// POSIX objects outlive their process, unlike the paging-file mappings they
// stand for: the real implementation removes (shm_unlink) every object this
// process created when the process exits normally (a forked child never
// removes its parent's objects). A program that ends on a signal calls
// releaseCreatedMappings() first, for example once its message loop has
// stopped on SIGTERM. Removing a name leaves every existing view intact.
//
// New objects get all their pages at creation (posix_fallocate): on a full
// shared-memory file system the creation fails (ENOSPC) instead of a later
// write into a view dying of SIGBUS. A new object larger than the process's
// file-size limit (`ulimit -f`) is refused with EFBIG before it is grown, so
// the kernel never raises SIGXFSZ (whose default action ends the process);
// platform::sys::fileSizeLimit() gives the limit for the message.
//
// A peer of the same user that shrinks an object cannot crash its users: a
// SIGBUS raised by an access fault in a view of this layer has the view
// replaced by private zero pages (the access goes on there) and marks it
// damaged, which viewDamaged tells. Users check viewDamaged after writing
// into a view whose contents must reach a peer. This takes a SIGBUS handler,
// the one thing the layer installs process-wide: installed when the first
// view is mapped, chained to the action in force before, which gets every
// other SIGBUS at once (a fault elsewhere, and every signal sent with kill,
// sigqueue or tgkill: the default action ends the process as without the
// handler). Any number of views is guarded; a view that cannot be (no memory
// for the table) is refused with ENOMEM. A program that wants no handler
// calls setViewGuardEnabled(false) before it maps anything: its views are
// then plain mappings, and a shrink under one ends it with SIGBUS.
//
// Every fallible call answers a Result (result.h): the value, or a SysError
// with the errno value and a text naming the step that failed. Codes:
// ENAMETOOLONG or EINVAL for a refused name, EINVAL for size 0, EACCES for a
// squatted object, EFBIG for a new object past the file-size limit, EBADF for
// an unknown handle, ENXIO for a view larger than the object, EINVAL for an
// address that is not a view, else the system's. Nothing throws.
//
//   Result<MappingHandle> h = namedMappings().createFileMapping("U_ERRORVGErrMsg", 4096);
//   Result<MappingView> v = namedMappings().mapViewOfFile(*h, 4096);   // v->data zeroed
//   Result<MappingView> w = namedMappings().mapViewOfFile(*h, 8192);   // w.error().code == ENXIO

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/platform/result.h>
#include <tavelo/tavelo_export.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

TAVELO_API_BEGIN
namespace tavelo::platform {

// 0 is never a valid handle.
using MappingHandle = std::uint32_t;

struct MappingView {
  std::byte* data = nullptr;  // nullptr: no view
  std::size_t size = 0;
  explicit operator bool() const noexcept { return data != nullptr; }
};

class NamedMappings {
 public:
  virtual ~NamedMappings() = default;
  // Creates the named object of `size` bytes or opens the existing one.
  virtual Result<MappingHandle> createFileMapping(std::string_view name, std::uint32_t size) = 0;
  // Maps `size` bytes (0: the whole object) from offset 0, readable and writable.
  virtual Result<MappingView> mapViewOfFile(MappingHandle handle, std::size_t size) = 0;
  // Releases a view given by mapViewOfFile; EINVAL when `data` is not one.
  virtual Result<void> unmapViewOfFile(std::byte* data) = 0;
  // Releases a handle; its views stay valid. EBADF when the handle is unknown.
  virtual Result<void> closeHandle(MappingHandle handle) = 0;
  // Removes the names of every object this process created (views stay).
  virtual void releaseCreatedMappings() = 0;
};

// True once a SIGBUS in the view at `data` (from mapViewOfFile of the POSIX
// mappings) had it replaced by private zero pages: the object was shrunk
// under it, and what is written there reaches nobody. False for any other
// address.
bool viewDamaged(const std::byte* data) noexcept;

// Turns the SIGBUS guard of the views on (the default) or off. Off: no
// handler is installed for views mapped from then on, and a handler already
// installed is taken out again (the action in force before it is put back,
// unless the program has installed one of its own since); views already
// guarded keep their entries but no longer have a handler. Call it before
// mapping, for instance first thing in main():
//   tavelo::platform::setViewGuardEnabled(false);
void setViewGuardEnabled(bool enabled) noexcept;

// Maps the whole of an existing object of this user's by its shared-memory
// name ("/tavelo-1000-..."), guarded against shrinking as the views above;
// for a program that takes over what an ended one left. A failure when the
// object is not there (ENOENT), not the user's private one (EACCES), or
// empty (ENODATA).
Result<MappingView> mapExistingObject(const std::string& objectName);
// Releases a view of mapExistingObject; an empty view is left alone.
void unmapExistingObject(const MappingView& view);

// The shared-memory name of a mapping name for user `uid` (see the rule
// above); EINVAL when the name is empty, ENAMETOOLONG when its encoded form
// is too long.
Result<std::string> shmObjectName(std::string_view mappingName, uid_t uid);
// The same for the effective user of this process.
Result<std::string> shmObjectName(std::string_view mappingName);

// The mappings in force (the POSIX ones until something else is installed).
NamedMappings& namedMappings();
// namedMappings().releaseCreatedMappings(): what a program calls before it
// ends on a signal.
void releaseCreatedMappings();

}  // namespace tavelo::platform
TAVELO_API_END
