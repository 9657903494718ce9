// WasmError, module ids and duration texts.

#include <cstdio>
#include <cstring>

#include "internal.hpp"
#include "hv/core/sha256.hpp"

namespace hv::wasm {

namespace {

// Fills the digits from the right so that leading zeros survive, then trims trailing ones: 50 at
// width 3 becomes "050", then "05". Zero gives an empty string. `value` must be below 10 to the
// power of `width`, as higher digits are dropped.
std::string fraction_digits(uint64_t value, int width) {
  std::string s(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

// An empty fraction leaves out the point too, so a whole 2 with no remainder reads "2s", not
// "2.s".
std::string with_fraction(uint64_t whole, uint64_t fraction, int width, const char* unit) {
  std::string s = std::to_string(whole);
  std::string f = fraction_digits(fraction, width);
  if (!f.empty()) s += "." + f;
  return s + unit;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, so that bytes from 0x80 up don't count as negative and below 0x20: they pass
  // through unchanged, which keeps UTF-8 text whole.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Picks the largest unit whose whole part is not zero; the width passed on is the number of digits
// the remainder can have in that unit. 1,500,000 ns splits into 1 and 500,000 at width 6 and reads
// "1.5ms"; a zero duration reads "0ns".
std::string duration_short_text(Duration d) {
  if (d.seconds > 0) return with_fraction(d.seconds, d.nanos, 9, "s");
  if (d.nanos >= 1'000'000) return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
  if (d.nanos >= 1'000) return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 3, "µs");
  return std::to_string(d.nanos) + "ns";
}

std::string ModuleId::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  // High half first, two digits a byte: the order in which module_id_from_hex (fill.cpp) reads the
  // id back.
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::string ModuleId::debug() const { return "ModuleId(" + to_string() + ")"; }

std::size_t ModuleIdHash::operator()(const ModuleId& id) const noexcept {
  // The digest is already uniform: its first bytes make a good hash.
  std::size_t h = 0;
  // Copied rather than read through a cast pointer, since the byte array need not be aligned for a
  // size_t. The value depends on the machine's byte order.
  std::memcpy(&h, id.bytes.data(), sizeof h);
  return h;
}

// The id depends on the content alone, so loading the same bytes again finds the module already in
// the host's table.
ModuleId module_id_of(std::span<const std::uint8_t> bytes) {
  ModuleId id;
  const hv::core::Sha256Digest d = hv::core::sha256(bytes);
  std::copy(d.begin(), d.end(), id.bytes.begin());
  return id;
}

// Without a default case, a compiler's switch warning can point out a kind added without a name;
// "?" is left for a value outside the enumeration.
const char* kind_name(WasmError::Kind kind) {
  switch (kind) {
    case WasmError::Kind::Compile: return "Compile";
    case WasmError::Kind::NotLoaded: return "NotLoaded";
    case WasmError::Kind::Instantiate: return "Instantiate";
    case WasmError::Kind::Timeout: return "Timeout";
    case WasmError::Kind::OutOfFuel: return "OutOfFuel";
    case WasmError::Kind::Exit: return "Exit";
    case WasmError::Kind::Trap: return "Trap";
    case WasmError::Kind::InvalidRequest: return "InvalidRequest";
    case WasmError::Kind::Rejected: return "Rejected";
    case WasmError::Kind::Response: return "Response";
    case WasmError::Kind::Cache: return "Cache";
  }
  return "?";
}

WasmError WasmError::compile(std::string text) {
  WasmError e(Kind::Compile, "compiling the module: " + text);
  // Moved only after the message above has copied it; the bare text is kept for debug(), which
  // adds no prefix.
  e.text_ = std::move(text);
  return e;
}

WasmError WasmError::not_loaded(const ModuleId& id) {
  WasmError e(Kind::NotLoaded, "module " + id.to_string() + " is not loaded");
  e.id_ = id;
  return e;
}

WasmError WasmError::instantiate(std::string text) {
  WasmError e(Kind::Instantiate, "instantiating the module: " + text);
  e.text_ = std::move(text);
  return e;
}

// `limit` is the time allowed, not the time the module took.
WasmError WasmError::timeout(Duration limit) {
  WasmError e(Kind::Timeout, "the module ran longer than " + duration_short_text(limit));
  e.limit_ = limit;
  return e;
}

WasmError WasmError::out_of_fuel() { return WasmError(Kind::OutOfFuel, "the module ran out of fuel"); }

WasmError WasmError::exit(std::int32_t code, std::string stderr_text) {
  WasmError e(Kind::Exit, "the module exited with code " + std::to_string(code) + ": " + stderr_text);
  e.code_ = code;
  e.stderr_ = std::move(stderr_text);
  return e;
}

WasmError WasmError::trap(std::string message, std::string stderr_text) {
  WasmError e(Kind::Trap, "the module trapped: " + message + "; stderr: " + stderr_text);
  e.text_ = std::move(message);
  e.stderr_ = std::move(stderr_text);
  return e;
}

WasmError WasmError::invalid_request(std::string text) {
  WasmError e(Kind::InvalidRequest, "invalid request: " + text);
  e.text_ = std::move(text);
  return e;
}

// The text is the whole message here, with no prefix to say what failed.
WasmError WasmError::rejected(std::string text) {
  WasmError e(Kind::Rejected, text);
  e.text_ = std::move(text);
  return e;
}

WasmError WasmError::response(std::string text) {
  WasmError e(Kind::Response, "invalid module response: " + text);
  e.text_ = std::move(text);
  return e;
}

// The path is put into the message before it is moved into the error, and `source` goes to the
// constructor as the underlying error.
WasmError WasmError::cache(std::filesystem::path path, const IoError& source) {
  WasmError e(Kind::Cache, "module cache " + path.string(), source);
  e.path_ = std::move(path);
  return e;
}

// Built from the stored parts, not from the message: one value goes in parentheses, several go in
// braces with their names. An exit with code 3 and "bad" on stderr gives Exit { code: 3, stderr:
// "bad" }.
std::string WasmError::debug() const {
  std::string name = kind_name(kind_);
  switch (kind_) {
    case Kind::Compile:
    case Kind::Instantiate:
    case Kind::InvalidRequest:
    case Kind::Rejected:
    case Kind::Response:
      return name + "(" + debug_string(text_) + ")";
    case Kind::NotLoaded:
      return name + "(" + id_.debug() + ")";
    case Kind::Timeout:
      return name + "(" + duration_short_text(limit_) + ")";
    case Kind::OutOfFuel:
      return name;
    case Kind::Exit:
      return name + " { code: " + std::to_string(code_) + ", stderr: " + debug_string(stderr_) + " }";
    case Kind::Trap:
      return name + " { message: " + debug_string(text_) + ", stderr: " + debug_string(stderr_) + " }";
    case Kind::Cache:
      // An error without a cause prints an empty quoted source instead of following a null
      // pointer.
      return name + " { path: " + debug_string(path_.string()) + ", source: " +
             debug_string(cause() != nullptr ? cause()->full() : std::string()) + " }";
  }
  return name;
}

}  // namespace hv::wasm
