// The pretty JSON form written a piece at a time, for a value whose text need not be held
// whole beside it (a listing's items, a deep answer, a long string).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::core {

// `write` receives the text in order, in pieces of about 64 KiB (a long string in several),
// which together are to_pretty_json(value) with every line after the first indented by
// 2 * `level` more spaces, as the value reads at that depth inside another.
void write_pretty_json(const Json& value, std::size_t level, const std::function<void(std::string_view)>& write);

}  // namespace hv::core
