// The list a spec check appends to, with the file every finding names. Every finding of the
// spec checks is a syntax-level error with a dotted code, a message and, when it concerns one
// value, the dotted key path of that value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hv/core/diagnostic.hpp"

namespace hv::spec {

class Findings {
 public:
  Findings(std::string_view file, std::vector<core::Diagnostic>& out) : file_(file), out_(out) {}

  // A finding at `path`.
  void add(std::string_view code, std::string message, std::string_view path);
  // A finding about the file as a whole (no key path).
  void add_unplaced(std::string_view code, std::string message);

  std::string_view file() const { return file_; }
  std::vector<core::Diagnostic>& list() { return out_; }

 private:
  std::string file_;
  std::vector<core::Diagnostic>& out_;
};

// True when any character of the UTF-8 text has the White_Space property.
bool has_unicode_white_space(std::string_view text);

// A string, number or boolean, or a list of them (the empty list included): what parameter
// values and environment values may be.
bool is_scalar_or_list(const nlohmann::json& value);

// 1 to 63 characters, [A-Za-z_$] first, then [A-Za-z0-9_$]: parameter and matrix key names.
bool is_identifier(std::string_view text);
// 1 to 253 characters of a-z, 0-9, '.', '-' and '*': a pattern of test or environment names.
bool is_name_pattern(std::string_view text);

// True when the UTF-8 text holds a control character (U+0000..U+001F, U+007F..U+009F).
bool has_control_character(std::string_view text);

}  // namespace hv::spec
