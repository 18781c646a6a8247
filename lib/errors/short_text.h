#pragma once
// Short texts in place: a length byte followed by the characters, in storage of
// a given capacity (bytes, length byte included; at most 255 characters fit).
// Used to derive the log file name from the executable's name.
//
//   name "CALC.EXE", capacity 256: ForceExt(name, 256, "LOG")  -> true,  "CALC.LOG"
//   name "CALC.EX":                ForceExt(name, 256, "LOG")  -> true,  "CALC.EX.LOG"
//   name "PROG.EXE":               ForceExt(name, 256, "TEXT") -> true,  "PROG.TEX"
//   target "ABC": PutText("XY", target, 256, 3) -> true,  "ABXY"
//                 PutText("XY", target, 256, 0) -> false, "ABC"

#include <cstdint>
#include <span>
#include <string_view>

namespace tavelo::errors {

// Forces the extension of `name` to the first 3 characters of `ext`. A name of at
// least 4 characters whose fourth character from the end is "." has its extension
// replaced; any other name gets "." + ext appended. Returns false, the visible
// name unchanged, when the result would not fit the capacity.
// The storage bounds every access whatever `capacity` says: the capacity in
// force is the smallest of `capacity`, the storage's size and 256.
bool ForceExt(std::span<std::uint8_t> name, std::uint16_t capacity, std::string_view ext) noexcept;

// Writes `text` (cut to 255 characters) into `target` from the 1-based
// `position` on and sets the target's length to position + its length - 1,
// cutting or extending the target. Refuses (false, target untouched) a position
// of 0 or a result longer than capacity - 1. Capacity in force as for ForceExt.
bool PutText(std::string_view text, std::span<std::uint8_t> target, std::uint16_t capacity,
             std::uint16_t position) noexcept;

}  // namespace tavelo::errors
