// YAML: one document of mappings, sequences and scalars read into a JSON value, for the
// importers of configurations written in YAML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::core {

// A YAML reading failure. The message ends " at line L column C" when the reader knows the
// place (line and column count from 1; both 0 when unknown).
class YamlError : public Error {
 public:
  YamlError(std::string message, std::size_t line, std::size_t column)
      : Error(std::move(message)), line_(line), column_(column) {}
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  HV_ERROR_TYPE(YamlError)

 private:
  std::size_t line_;
  std::size_t column_;
};

// The most values (scalars and collections) one text may give; aliases count every time
// they are copied, so a small text cannot expand into an enormous value.
inline constexpr std::size_t kYamlMaxValues = 2'000'000;
// The deepest nesting of mappings and sequences.
inline constexpr std::size_t kYamlMaxDepth = 128;

// Which rules type plain scalars and keys.
enum class YamlSchema {
  // The YAML 1.2 core schema, as described at parse_yaml.
  core,
  // YAML 1.1, as Puppet reads Hiera data and the Beats read their configuration: the core
  // schema's values, and besides
  // - the plain scalars yes, Yes, YES, on, On, ON are true and no, No, NO, off, Off, OFF
  //   false;
  // - a plain key "<<" merges the mapping it names (or each of a list of mappings, an earlier
  //   one winning) into the mapping that holds it, under the keys that mapping does not set
  //   itself;
  // - a tag of the application (!ruby/object:..., !foo) is refused, naming the key that
  //   holds it, since the value it stands for is not data.
  yaml11,
};

// Reads one YAML document into a JSON value:
// - a mapping becomes an object keyed by the text of its key scalars (a null key is "null");
//   a key given twice keeps its last value; a key that is a mapping or a sequence is refused;
// - a sequence becomes an array;
// - a plain scalar is typed by the YAML 1.2 core schema: null (empty, ~, null, Null, NULL),
//   booleans (true, True, TRUE, false, False, FALSE), integers (decimal with an optional
//   sign, 0o octal, 0x hexadecimal; outside both 64-bit ranges is an error containing "JSON
//   number out of range"), floats (with .inf and .nan), and text otherwise;
// - a quoted or block scalar, or one tagged !!str, is text; a quoted scalar that the text
//   ends before its closing quote is refused;
// - a float that is not finite becomes null;
// - an alias is a copy of the value its anchor names.
// An empty text, or one holding only comments, is null. With the core schema merge keys
// ("<<") are ordinary keys and tags other than !!str are ignored. Several documents in one
// text are refused. Throws YamlError; a refused value (a tag, a number out of range, a merge
// key that names no mapping) is named by its key path first ("a.b[2]: ...").
Json parse_yaml(std::string_view text, YamlSchema schema = YamlSchema::core);

}  // namespace hv::core
