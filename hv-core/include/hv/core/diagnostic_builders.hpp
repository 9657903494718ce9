// Builders of locally produced diagnostics, and the list value a label's text gives a
// list parameter.
#pragma once

#include <string>
#include <string_view>

#include "hv/core/diagnostic.hpp"
#include "hv/core/json.hpp"

namespace hv::core {

// A diagnostic of `level` with severity error, the given code and message, and every
// optional field absent.
Diagnostic new_diagnostic(Level level, std::string_view code, std::string_view message);
// The same, taking over a message the caller has just formatted.
Diagnostic new_diagnostic_owned(Level level, std::string_view code, std::string message);

// The diagnostic with `path` (the dotted location inside the document) replaced.
Diagnostic with_path(Diagnostic diagnostic, std::string_view path);
// The diagnostic with `file` replaced.
Diagnostic with_file(Diagnostic diagnostic, std::string_view file);

// A label's text as a list value: the pieces between commas, each with Unicode white space
// trimmed from both ends, empty pieces dropped, as a JSON array of strings in text order.
Json label_list_values(std::string_view text);

}  // namespace hv::core
