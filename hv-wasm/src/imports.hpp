// What a module may import: the WASI preview 1 functions, of their own types, under
// "wasi_snapshot_preview1", which the engine library links, and nothing else. A module that
// imports anything else is refused before the engine sees it: no compile can make it run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::wasm {

// The module name of the WASI preview 1 functions.
inline constexpr std::string_view kWasiModule = "wasi_snapshot_preview1";

// The letter a function type spells a value type with ('i' i32, 'I' i64, 'f' f32, 'F' f64,
// 'v' v128, 'r' funcref, 'e' externref, '?' any other): a type is its parameters' letters,
// ':' and its results' (fd_write's "iiii:i").
char value_type_letter(std::uint8_t type);

// Why the import `module` `field` of `kind` (0 function, 1 table, 2 memory, 3 global, 4 tag)
// cannot be linked, in one line naming it (both names quoted, each cut at 64 characters);
// empty when the host provides it. `type` is a function's type as value_type_letter spells
// it, nothing when its index names no function type.
std::string import_refusal(std::string_view module, std::string_view field, std::uint8_t kind,
                           const std::string* type);

}  // namespace hv::wasm
