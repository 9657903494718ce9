// Small Unicode helpers of the runner: code points of UTF-8 text and the character classes
// the script lexer and the recording import need (ICU).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::runner {

// The code points of UTF-8 text; an invalid sequence gives U+FFFD.
std::vector<char32_t> decode_code_points(std::string_view text);

using hv::core::is_alphabetic;
using hv::core::is_alphanumeric;
using hv::core::is_white_space;
using hv::core::trim_white_space;


}  // namespace hv::runner
