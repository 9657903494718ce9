// Base64 of RFC 4648 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
// The decoder is strict: the padding is required, so the length is a multiple of four, and
// the unused low bits of the last symbol must be zero, so every text has one decoding and
// one encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"

namespace hv::core {

// A text that is not strict base64. The message is "{kind} at {position}", the position an
// offset in the decoded text.
class Base64Error : public Error {
 public:
  enum class Kind : std::uint8_t { InvalidLength, InvalidSymbol, NonZeroTrailingBits, InvalidPaddingLength };

  Base64Error(Kind kind, std::size_t position);
  Kind kind() const { return kind_; }
  std::size_t position() const { return position_; }
  HV_ERROR_TYPE(Base64Error)

 private:
  Kind kind_;
  std::size_t position_;
};

// "invalid length", "invalid symbol", "non-zero trailing bits", "invalid padding length".
std::string_view base64_error_kind_text(Base64Error::Kind kind);

// The padded encoding of `bytes`.
std::string base64_encode(std::string_view bytes);

// The bytes of `text`. Faults, looked for in this order:
//   invalid symbol: a byte outside the alphabet, or "=" before a byte that is not "=";
//     the position is that byte's;
//   invalid length: a length that is not a multiple of four; the position is the length;
//   invalid padding length: three or four "="; the position is the first "=";
//   non-zero trailing bits: the last symbol before the padding carries bits that the
//     decoding drops; the position is that symbol's.
std::string base64_decode(std::string_view text);

}  // namespace hv::core
