// The consumer's own header, named as one of the library's: the library's
// headers must never pick it up in place of theirs.
#pragma once

namespace consumer {
inline int closeFile(const char* name) { return name[0] == '\0' ? 1 : 0; }
}  // namespace consumer
