// The imports the host provides, and the one line that names an import it does not.
#include "imports.hpp"

#include "hv/core/text.hpp"

namespace hv::wasm {

namespace {

// The WASI preview 1 functions: name and type, as value_type_letter spells it.
struct WasiSignature {
  std::string_view name;
  std::string_view sig;
};

// Signatures are compared as whole strings, so each must use the letters value_type_letter gives,
// parameters before the colon and results after it: proc_exit's "i:" takes one i32 and returns
// nothing, sched_yield's ":i" the reverse.
constexpr WasiSignature kWasi[] = {
    {"args_get", "ii:i"},
    {"args_sizes_get", "ii:i"},
    {"environ_get", "ii:i"},
    {"environ_sizes_get", "ii:i"},
    {"clock_res_get", "ii:i"},
    {"clock_time_get", "iIi:i"},
    {"fd_advise", "iIIi:i"},
    {"fd_allocate", "iII:i"},
    {"fd_close", "i:i"},
    {"fd_datasync", "i:i"},
    {"fd_fdstat_get", "ii:i"},
    {"fd_fdstat_set_flags", "ii:i"},
    {"fd_fdstat_set_rights", "iII:i"},
    {"fd_filestat_get", "ii:i"},
    {"fd_filestat_set_size", "iI:i"},
    {"fd_filestat_set_times", "iIIi:i"},
    {"fd_pread", "iiiIi:i"},
    {"fd_prestat_get", "ii:i"},
    {"fd_prestat_dir_name", "iii:i"},
    {"fd_pwrite", "iiiIi:i"},
    {"fd_read", "iiii:i"},
    {"fd_readdir", "iiiIi:i"},
    {"fd_renumber", "ii:i"},
    {"fd_seek", "iIii:i"},
    {"fd_sync", "i:i"},
    {"fd_tell", "ii:i"},
    {"fd_write", "iiii:i"},
    {"path_create_directory", "iii:i"},
    {"path_filestat_get", "iiiii:i"},
    {"path_filestat_set_times", "iiiiIIi:i"},
    {"path_link", "iiiiiii:i"},
    {"path_open", "iiiiiIIii:i"},
    {"path_readlink", "iiiiii:i"},
    {"path_remove_directory", "iii:i"},
    {"path_rename", "iiiiii:i"},
    {"path_symlink", "iiiii:i"},
    {"path_unlink_file", "iii:i"},
    {"poll_oneoff", "iiii:i"},
    {"proc_exit", "i:"},
    {"proc_raise", "i:i"},
    {"sched_yield", ":i"},
    {"random_get", "ii:i"},
    {"sock_accept", "iii:i"},
    {"sock_recv", "iiiiii:i"},
    {"sock_send", "iiiii:i"},
    {"sock_shutdown", "ii:i"},
};

// Both names must match exactly. The pointer goes into the constant table, so it stays valid for
// the whole run; null means the host has no such function.
const WasiSignature* wasi_function(std::string_view module, std::string_view field) {
  if (module != kWasiModule) return nullptr;
  for (const auto& w : kWasi) {
    if (w.name == field) return &w;
  }
  return nullptr;
}

// A name of the module's in a message: quoted, at most 64 characters of it.
std::string name_text(std::string_view name) {
  constexpr std::size_t kMostChars = 64;
  std::size_t at = 0;
  // Counts decoded characters while `at` advances in bytes, so the cut never falls inside a
  // multi-byte character.
  for (std::size_t chars = 0; at < name.size() && chars < kMostChars; ++chars) {
    at += hv::core::decode_utf8(name, at).length;
  }
  // A name of exactly 64 characters ends the loop with `at` at its end and is shown whole; one of
  // 65 keeps its first 64 and gains an ellipsis.
  if (at >= name.size()) return hv::core::quoted(name);
  return hv::core::quoted(std::string(name.substr(0, at)) + "\u2026");
}

const char* kind_text(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return "function";
    case 1:
      return "table";
    case 2:
      return "memory";
    case 3:
      return "global";
    // Takes every kind above 3, not just 4.
    default:
      return "tag";
  }
}

// A function type as "(i32, i64) -> (i32)".
std::string type_text(std::string_view sig) {
  std::string out = "(";
  for (const char c : sig) {
    if (c == ':') {
      out += ") -> (";
      continue;
    }
    // No comma follows an opening parenthesis, whether the first one or the one the colon has just
    // written: "iI:i" becomes "(i32, i64) -> (i32)", and "i:" becomes "(i32) -> ()".
    if (out.back() != '(') out += ", ";
    switch (c) {
      case 'i': out += "i32"; break;
      case 'I': out += "i64"; break;
      case 'f': out += "f32"; break;
      case 'F': out += "f64"; break;
      case 'v': out += "v128"; break;
      case 'r': out += "funcref"; break;
      case 'e': out += "externref"; break;
      default: out += "?"; break;
    }
  }
  return out + ")";
}

}  // namespace

char value_type_letter(std::uint8_t type) {
  switch (type) {
    case 0x7f: return 'i';
    case 0x7e: return 'I';
    case 0x7d: return 'f';
    case 0x7c: return 'F';
    case 0x7b: return 'v';
    case 0x70: return 'r';
    case 0x6f: return 'e';
    // No signature in kWasi holds a '?', so a function type with such a value never matches the
    // host's.
    default: return '?';
  }
}

std::string import_refusal(std::string_view module, std::string_view field, std::uint8_t kind,
                           const std::string* type) {
  // Only functions are looked up, so a memory or global named like a WASI function is refused as
  // unknown.
  const WasiSignature* wasi = kind == 0 ? wasi_function(module, field) : nullptr;
  const std::string where = std::string(kind_text(kind)) + " " + name_text(module) + " " + name_text(field);
  if (wasi == nullptr) {
    return "unknown import: the host provides no " + where + " (only the WASI preview 1 functions of " +
           hv::core::quoted(kWasiModule) + ")";
  }
  // Tested before `type` is dereferenced below; an unknown import has returned already, so its
  // null type does not matter.
  if (type == nullptr) return "incompatible import type for " + where + ": its type is no function type";
  // For example, fd_write imported as "iii:i" differs from "iiii:i", and the message spells out
  // both types.
  if (*type != wasi->sig) {
    return "incompatible import type for " + where + ": the host's is " + type_text(wasi->sig) + ", the module's " +
           type_text(*type);
  }
  return {};
}

}  // namespace hv::wasm
