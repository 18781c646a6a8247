#pragma once
// Outcome codes (TError::Code) and sub-codes (TError::SubCode) that the
// library's traced operations record, and the fixed messages some carry.
// Sub-codes are numbered within their code: the same number means different
// things under different codes.
//
//   FErrLeave(saved, &rec, kCodeBadCall, kSubIdOutOfRange, "");
//   FErrLeave(saved, &rec, kCodeResource, kSubMissing, kMsgPtGlobalMem);
//   describeOutcome(10, 8) == "slot number (Id) out of range"
//   describeOutcome(4, 0)  == ""   (code 4 is never recorded)

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <array>
#include <cstdint>
#include <string_view>

TAVELO_API_BEGIN
namespace tavelo::errors {

// Codes. 4, 5, 7 and 9 are never recorded.
inline constexpr std::uint8_t kCodeSuccess = 0;
inline constexpr std::uint8_t kCodeNoOutcome = 1;       // set by the initializers only
inline constexpr std::uint8_t kCodeException = 2;       // raised inside and caught there
inline constexpr std::uint8_t kCodeNotInitialized = 3;  // the object is not initialized
inline constexpr std::uint8_t kCodeNilAddress = 6;      // a required address is nil
inline constexpr std::uint8_t kCodeResource = 8;        // not obtained, missing or not released
inline constexpr std::uint8_t kCodeBadCall = 10;        // call does not fit state or arguments

// Sub-codes under kCodeSuccess, kCodeException, kCodeNotInitialized, kCodeNilAddress.
inline constexpr std::uint16_t kSubSuccess = 0;
inline constexpr std::uint16_t kSubExceptionCaught = 0;  // Msg: the exception's text
inline constexpr std::uint16_t kSubNotInitialized = 1;
inline constexpr std::uint16_t kSubNilAddress = 5;

// Sub-codes under kCodeResource.
inline constexpr std::uint16_t kSubSharedTooLarge = 1;  // bmShared buffer above 65535 bytes
inline constexpr std::uint16_t kSubMissing = 2;         // object or block not created / missing
inline constexpr std::uint16_t kSubLocalMemory = 3;     // bmLocal header or item not obtained
inline constexpr std::uint16_t kSubReleaseFailed = 4;   // header block not released

// Sub-codes under kCodeBadCall.
inline constexpr std::uint16_t kSubHeaderInLocalMode = 3;  // FAlloc with memory on a bmLocal buffer
inline constexpr std::uint16_t kSubTooManyItems = 4;       // _BuffNumber above 1100
inline constexpr std::uint16_t kSubSlotNotInUse = 5;
inline constexpr std::uint16_t kSubAlreadySent = 6;
inline constexpr std::uint16_t kSubIdOutOfRange = 8;
inline constexpr std::uint16_t kSubBadInitMark = 10;     // InitMark is not 165
inline constexpr std::uint16_t kSubHeaderTooLarge = 11;  // above 1100 items or 65535 bytes, or the memory given
// FSendItem, FKillItem on a slot this object held once, which has since been
// freed and reserved again by another owner: refused, the new owner's
// reservation and Sent flag untouched.
inline constexpr std::uint16_t kSubSlotReused = 12;

// The fixed messages stored in Msg with kCodeResource / kSubMissing or kSubReleaseFailed.
inline constexpr std::string_view kMsgTaskNameListCreate = "_TaskNameList := TStringList.Create";
inline constexpr std::string_view kMsgVGTaskCreate = "VGTask := TCTaskList.Create";
inline constexpr std::string_view kMsgPtGlobalMem = "_PtGlobalMem";
inline constexpr std::string_view kMsgTGlobalMem = "TGlobalMem";

struct OutcomeCase {
  std::uint8_t code;
  std::uint16_t subCode;
  std::string_view meaning;
};

// Every code / sub-code pair the library records, with what it means.
inline constexpr std::array<OutcomeCase, 17> kOutcomeCases = {{
    {kCodeSuccess, kSubSuccess, "success"},
    {kCodeNoOutcome, 0, "no outcome recorded yet"},  // any sub-code: initializers keep it
    {kCodeException, kSubExceptionCaught, "an exception was raised and caught"},
    {kCodeNotInitialized, kSubNotInitialized, "the object is not initialized"},
    {kCodeNilAddress, kSubNilAddress, "a required address is nil"},
    {kCodeResource, kSubSharedTooLarge, "shared buffer would exceed 65535 bytes"},
    {kCodeResource, kSubMissing, "a required object or memory block is missing"},
    {kCodeResource, kSubLocalMemory, "memory for a local buffer was not obtained"},
    {kCodeResource, kSubReleaseFailed, "releasing the buffer's header block failed"},
    {kCodeBadCall, kSubHeaderInLocalMode, "header layout asked of a local buffer"},
    {kCodeBadCall, kSubTooManyItems, "more than 1100 items asked for"},
    {kCodeBadCall, kSubSlotNotInUse, "the item's slot is not in use"},
    {kCodeBadCall, kSubAlreadySent, "the item was already sent"},
    {kCodeBadCall, kSubIdOutOfRange, "slot number (Id) out of range"},
    {kCodeBadCall, kSubBadInitMark, "the header's mark byte is not 165"},
    {kCodeBadCall, kSubHeaderTooLarge,
     "the header's item count or total size is too large, or exceeds the memory given"},
    {kCodeBadCall, kSubSlotReused, "the item's slot is another owner's since this object's claim"},
}};

// What a recorded pair means; empty for a pair the library never records.
constexpr std::string_view describeOutcome(std::uint8_t code, std::uint16_t subCode) {
  for (const OutcomeCase& row : kOutcomeCases) {
    if (row.code == code && (row.subCode == subCode || code == kCodeNoOutcome)) return row.meaning;
  }
  return {};
}

}  // namespace tavelo::errors
TAVELO_API_END
