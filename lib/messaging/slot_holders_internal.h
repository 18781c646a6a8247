#pragma once
// The buffer objects and process facts the library's own code uses (not
// exported).

#include <tavelo/messaging/slot_holders.h>

namespace tavelo::messaging {

// The start time of process `pid` (field 22 of /proc/PID/stat, clock ticks
// after boot), or nullopt when no such process is visible.
std::optional<std::uint64_t> processStartTime(pid_t pid) noexcept;
// This process's pid namespace (the inode of /proc/self/ns/pid), 0 if unknown.
std::uint64_t ownPidNamespace() noexcept;

// Creates the object of mapping name `name` for a buffer of `totalSize`
// bytes, with its tail, exclusively: an object of that name that exists
// (another user's, a planted link, one of our own) is never opened; the
// creation fails with EEXIST (or EACCES) and leaves it. A size past the
// process's file-size limit fails with EFBIG before the object grows. On the
// POSIX mappings the object is removed again at normal exit (and by
// releaseBufferObjects); on others (the tests' fakes) the seam keeps it.
BufferObject createBufferObject(std::string_view name, std::size_t totalSize) noexcept;
// Unmaps the object and, for a real one, removes its name: a receiver that
// gives up before anyone heard of its buffer.
void releaseBufferObject(BufferObject& object) noexcept;

// Forgets `objectName` among them: a server that hands its buffer on.
void forgetBufferObject(const std::string& objectName) noexcept;

}  // namespace tavelo::messaging
