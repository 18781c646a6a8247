#include "lib/errors/short_text.h"

#include <algorithm>
#include <cstring>

namespace tavelo::errors {
namespace {

constexpr std::size_t kMaxShortText = 255;
constexpr std::size_t kExtLength = 3;

std::size_t capacityInForce(std::span<std::uint8_t> storage, std::uint16_t capacity) {
  return std::min({std::size_t{capacity}, storage.size(), kMaxShortText + 1});
}

}  // namespace

bool PutText(std::string_view text, std::span<std::uint8_t> target, std::uint16_t capacity,
             std::uint16_t position) noexcept {
  const std::size_t cap = capacityInForce(target, capacity);
  text = text.substr(0, std::min(text.size(), kMaxShortText));
  // Computed in full: no wrap-around of a 16-bit position.
  const std::size_t newLength = std::size_t{position} + text.size() - 1;
  if (position == 0 || cap == 0 || newLength > cap - 1) return false;
  if (!text.empty()) std::memmove(target.data() + position, text.data(), text.size());
  target[0] = static_cast<std::uint8_t>(newLength);
  return true;
}

bool ForceExt(std::span<std::uint8_t> name, std::uint16_t capacity, std::string_view ext) noexcept {
  const std::size_t cap = capacityInForce(name, capacity);
  if (cap == 0) return false;
  const std::string_view e = ext.substr(0, std::min(ext.size(), kExtLength));
  // A length byte beyond the capacity is read as the capacity allows.
  const std::size_t length = std::min<std::size_t>(name[0], cap - 1);
  if (length >= 4 && name[length - 3] == '.') {
    return PutText(e, name, capacity, static_cast<std::uint16_t>(length - 2));
  }
  if (length >= cap - 1) return false;
  // Past the length until PutText accepts: a refusal leaves it insignificant.
  name[length + 1] = '.';
  return PutText(e, name, capacity, static_cast<std::uint16_t>(length + 2));
}

}  // namespace tavelo::errors
