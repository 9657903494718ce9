/*
 * Turns bytes into padded base64 text and back, using the alphabet with "+" and "/". Decoding
 * accepts just the form that encoding gives: padding is required, white space is refused and
 * unused bits must be zero. It checks the whole text first, then gathers bits through a lookup
 * table built from the alphabet at compile time. A refusal is thrown as a Base64Error holding its
 * kind and a byte offset.
 */
#include "hv/core/base64.hpp"

#include <array>

namespace hv::core {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Outside the symbol values 0 to 63, so it cannot be confused with one.
constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotASymbol;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::uint8_t symbol_value(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::string_view base64_error_kind_text(Base64Error::Kind kind) {
  switch (kind) {
    case Base64Error::Kind::InvalidLength:
      return "invalid length";
    case Base64Error::Kind::InvalidSymbol:
      return "invalid symbol";
    case Base64Error::Kind::NonZeroTrailingBits:
      return "non-zero trailing bits";
    case Base64Error::Kind::InvalidPaddingLength:
      return "invalid padding length";
  }
  return "invalid symbol";
}

Base64Error::Base64Error(Kind kind, std::size_t position)
    : Error(std::string(base64_error_kind_text(kind)) + " at " + std::to_string(position)),
      kind_(kind),
      position_(position) {}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  // Symbols and the place where the padding starts.
  std::size_t padding_start = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // The text's size stands for "no padding yet", which no real index can equal.
      if (padding_start == text.size()) padding_start = i;
      continue;
    }
    // A symbol after padding is refused too: "QQ=A" fails at 3, before its length is looked at.
    if (symbol_value(text[i]) == kNotASymbol || padding_start != text.size()) {
      throw Base64Error(Base64Error::Kind::InvalidSymbol, i);
    }
  }
  if (text.size() % 4 != 0) throw Base64Error(Base64Error::Kind::InvalidLength, text.size());
  const std::size_t padding = text.size() - padding_start;
  if (padding > 2) throw Base64Error(Base64Error::Kind::InvalidPaddingLength, padding_start);

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < padding_start; ++i) {
    bits = (bits << 6) | symbol_value(text[i]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
    // Drops the bits already written, so that after the loop only the leftover ones remain.
    bits &= (1u << bit_count) - 1;
  }
  // Two or four bits are left over after a padded group; they must be zero.
  if (bits != 0) throw Base64Error(Base64Error::Kind::NonZeroTrailingBits, padding_start - 1);
  return out;
}

}  // namespace hv::core
