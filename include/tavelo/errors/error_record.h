#pragma once
// TError: the 720-byte error record every unit and object of the library keeps.
//
// The layout is a file format (the error log) and a wire format (the error
// messenger's items) at once: written byte for byte, little-endian, no padding.
// Every record starts all zero, even one declared without initializer
// (`TError err;`), and the initializers clear what they do not set: no byte of
// earlier memory ever leaves the process in a record.
//
//   after PErrInit(&rec, "", "U_BUFFER"): bytes 0..3 read 01 00 01 01,
//   rec.UnitName.view() == "U_BUFFER", rec.ExeName.view() == "tavelo"
//   after PErrInitObj(&unitRec, &objRec, "TOBuffer", "", 0): objRec.Route == 0,
//   objRec.UnitName.view() == "U_BUFFER", objRec.ClassName.view() == "TOBuffer"

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

TAVELO_API_BEGIN
namespace tavelo::errors {

inline constexpr std::size_t kTextCapacity = 100;

// A short string of capacity 100: length byte, then the characters. Bytes past
// the length are not significant and may hold remnants of longer texts.
struct TErrText {
  std::uint8_t length{};
  char chars[kTextCapacity]{};

  // The significant characters; a length byte above 100 is read as 100.
  [[nodiscard]] std::string_view view() const noexcept { return {chars, std::min<std::size_t>(length, kTextCapacity)}; }
  // Stores the first 100 characters of `text`; the bytes past them stay as they
  // were. Inline: every traced operation stores a constant text here.
  void assign(std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), kTextCapacity);
    if (n > 0) std::memmove(chars, text.data(), n);  // the text may lie in this field
    length = static_cast<std::uint8_t>(n);
  }
};

static_assert(sizeof(TErrText) == 101, "a record text is a length byte and 100 characters");

struct TError {
  std::uint8_t Active{};        // 0: reports are made only while this is 1
  std::uint8_t Trace{};         // 1: a leave with Code 0 is reported too
  std::uint8_t Route{};         // 2: RouteFile (1) = straight to the log file
  std::uint8_t Code{};          // 3: outcome of the last traced operation
  std::uint16_t SubCode{};      // 4: detail of the outcome
  std::uint8_t Reserved6[2]{};  // 6: zero
  // 8: "refers to the record's own SubCode". A 64-bit address does not fit in
  // these 4 bytes, and an address in a log file would disclose the process
  // layout to whoever reads it: the field holds kSubCodeRef, the offset of
  // SubCode within the record. Nothing reads it.
  std::uint32_t SubCodeRef{};
  TErrText UnitNote{};         // 12
  TErrText ExeName{};          // 113
  TErrText UnitName{};         // 214
  TErrText Path{};             // 315
  TErrText ClassName{};        // 416
  TErrText ObjectNote{};       // 517
  TErrText Msg{};              // 618
  std::uint8_t Reserved719{};  // 719: zero
};

using TPError = TError*;

static_assert(std::endian::native == std::endian::little,
              "the record's integers are stored little-endian, as the CPU holds them");
static_assert(sizeof(TError) == 720, "the record is 720 bytes: log file record and item size");
static_assert(std::is_trivially_copyable_v<TError>, "records are copied as raw bytes");
static_assert(std::is_standard_layout_v<TError>, "offsetof needs a standard layout");
static_assert(std::has_unique_object_representations_v<TError>, "no hidden padding in the record");
// The offsets are the file and wire format: each one is fixed.
static_assert(offsetof(TError, Active) == 0);
static_assert(offsetof(TError, Trace) == 1);
static_assert(offsetof(TError, Route) == 2);
static_assert(offsetof(TError, Code) == 3);
static_assert(offsetof(TError, SubCode) == 4);
static_assert(offsetof(TError, Reserved6) == 6);
static_assert(offsetof(TError, SubCodeRef) == 8);
static_assert(offsetof(TError, UnitNote) == 12);
static_assert(offsetof(TError, ExeName) == 113);
static_assert(offsetof(TError, UnitName) == 214);
static_assert(offsetof(TError, Path) == 315);
static_assert(offsetof(TError, ClassName) == 416);
static_assert(offsetof(TError, ObjectNote) == 517);
static_assert(offsetof(TError, Msg) == 618);
static_assert(offsetof(TError, Reserved719) == 719);

inline constexpr std::size_t kErrorRecordSize = sizeof(TError);

// What the initializers store in SubCodeRef: no address, the offset of SubCode.
inline constexpr std::uint32_t kSubCodeRef = offsetof(TError, SubCode);

inline constexpr std::uint8_t RouteFile = 1;
inline constexpr std::uint8_t ErrMsgActive = 0;
inline constexpr std::uint8_t ErrMsgTrace = 0;

// Initializes a unit record: Active 1, Trace 0, Route RouteFile, Code 1, the
// note, the running executable's file name (without its directory) and the unit
// name, 100 characters each at most; Path, ClassName, ObjectNote and Msg empty.
// Every other byte is cleared, SubCode excepted, which keeps its value.
// A null record is ignored.
void PErrInit(TPError err, std::string_view unitNote, std::string_view unitName) noexcept;

// Initializes an object record from its unit's record: Route, Code 1, the
// unit's three texts, the class name and note (100 characters each at most);
// Path and Msg empty; the texts' unused characters and the reserved bytes
// cleared. Active, Trace and SubCode left as they are. `unitErr` may be the same record as `err`. A null record is
// ignored.
void PErrInitObj(TPError unitErr, TPError err, std::string_view className, std::string_view objectNote,
                 std::uint8_t route) noexcept;

}  // namespace tavelo::errors
TAVELO_API_END
