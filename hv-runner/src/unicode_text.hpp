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

bool is_white_space(char32_t c);    // White_Space
bool is_alphabetic(char32_t c);     // Alphabetic
bool is_alphanumeric(char32_t c);   // Alphabetic, or general category Nd, Nl or No

// `text` without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);


}  // namespace hv::runner
