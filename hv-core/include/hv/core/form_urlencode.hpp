// The application/x-www-form-urlencoded byte serializer.
#pragma once

#include <string>
#include <string_view>

namespace hv::core {

// Each byte of `text`: ASCII letters, digits, "*", "-", "." and "_" unchanged, a space as
// "+", every other byte as "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

}  // namespace hv::core
