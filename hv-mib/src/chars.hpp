// Character classes of MIB texts, tested per Unicode scalar value with an ASCII fast path.
#pragma once

#include <string>
#include <string_view>

namespace hv::mib {

// Unicode White_Space.
bool is_mib_space(char32_t c);
// Unicode Alphabetic, or general category Nd, Nl or No.
bool is_mib_alnum(char32_t c);

// Each run of White_Space in `text` as one space, none at either end.
std::string fold_white_space(std::string_view text);

}  // namespace hv::mib
