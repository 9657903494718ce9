// Shared pieces of the fuzz drivers: the input as text, and a check that stops the run with
// a message when a property of a parser does not hold (libFuzzer then saves the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Parts of one input separated by a byte that texts rarely hold, for drivers that need
// several texts: "base\x01ours\x01theirs".
template <std::size_t N>
bool split_parts(std::string_view input, std::string_view (&parts)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t cut = input.find('\x01');
    if (cut == std::string_view::npos) return false;
    parts[i] = input.substr(0, cut);
    input.remove_prefix(cut + 1);
  }
  parts[N - 1] = input;
  return true;
}

}  // namespace hv::fuzz
