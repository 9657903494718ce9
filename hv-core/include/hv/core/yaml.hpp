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

// Which rules type plain scalars.
enum class YamlSchema {
  // The YAML 1.2 core schema: null (empty, ~, null, Null, NULL), booleans (true, True, TRUE,
  // false, False, FALSE), integers (decimal with an optional sign, 0o octal, 0x hexadecimal),
  // floats ([-+]? digits with a point or an exponent; [-+].inf and .nan in three cases each).
  // A float beyond the doubles' range is an infinity.
  core,
  // YAML 1.1 as Puppet reads Hiera data (Ruby's Psych):
  // - null is empty, ~ or null in any case; yes, true, on are true and no, false, off false,
  //   in any case (y and n are text);
  // - integers: 0b binary, a leading 0 octal, decimal, 0x hexadecimal, each with a sign,
  //   commas and underscores between the digits dropped (0644 is 420, 1_000 is 1000); base 60
  //   with two or three parts weighed from the left as 3600, 60 and 1, a sign applying to
  //   the first part alone (1:30 is 5400, 1:02:03 is 3723, -1:30 is -1800); 08, 0o17 and 0X1F
  //   are text;
  // - floats: [-+]? digits? "." digits? with an exponent that has its sign (1.5, .5, 1.,
  //   1.5e+3; 1e3 and 1.5e3 are text), commas and underscores dropped; base 60 with a
  //   fraction (1:30.5); [-+].inf and .nan in any case. Beyond the doubles' range an infinity.
  puppet,
  // YAML 1.1 as the Beats read their configuration (Go's yaml.v2, numbers by Go's strconv):
  // - null as in the core schema; y, Y, yes, Yes, YES, true, True, TRUE, on, On, ON are true
  //   and n, N, no, No, NO, false, False, FALSE, off, Off, OFF false;
  // - a text that begins with a digit or a sign is read with all its underscores dropped: an
  //   integer with an optional sign, 0b, 0o or 0x (either case) or a leading 0 for octal
  //   (0644 is 420), past the signed range up to 2^64 - 1 when it has no sign; else a float
  //   when it has one's form as in the core schema, so that 08 is 8.0 and a decimal integer
  //   past both ranges is a float; no base 60 (1:30 is text);
  // - a text that begins with "." is a float when it is one (.5, .5e3), underscores allowed
  //   between digits; [-+].inf and .nan in three cases each;
  // - a float beyond the doubles' range stays text; one below it is zero.
  go,
};

// Whether the mappings read keep a record of their keys' order in the file.
enum class YamlKeys {
  sorted,
  // Each mapping of two or more keys gets one member more, kYamlKeyOrderKey: a list of the
  // texts of its keys in the order the file sets them (a key given twice where it was given
  // last, the keys a merge key brings in where the merge key stands, as Puppet's reader
  // inserts them). A copy made by an alias keeps it.
  with_file_order,
};
inline constexpr std::string_view kYamlKeyOrderKey = "$__yaml_key_order";

// Reads one YAML document into a JSON value:
// - a mapping becomes an object keyed by the text of its key scalars (a null key is "null");
//   a key given twice keeps its last value; a key that is a mapping or a sequence is refused;
// - a sequence becomes an array;
// - a plain scalar is typed by `schema` (above), text when no rule takes it; an integer
//   outside both 64-bit ranges that the schema does not read as a float or text is
//   out_of_range_number of its text (hv/core/out_of_range_number.hpp), which the importers
//   drop with a warning;
// - a quoted or block scalar, or one tagged !!str, is text; a quoted scalar that the text
//   ends before its closing quote is refused;
// - an infinity or a NaN is a float that is not finite, which no JSON text and no spec
//   document holds: the importers drop it with a warning;
// - an alias is a copy of the value its anchor names.
// An empty text, or one holding only comments, is null. With the core schema merge keys
// ("<<") are ordinary keys and tags other than !!str are ignored. With the YAML 1.1 schemas
// a plain key "<<" merges the mapping it names (or each of a list of mappings, an earlier one
// winning) into the mapping that holds it, under the keys that mapping does not set itself;
// and a tag of the application (!ruby/object:..., !foo) is refused, naming the key that holds
// it, since the value it stands for is not data. Several documents in one text are refused.
// Throws YamlError; a refused value (a tag, a merge key that names no mapping) is named by its key path first ("a.b[2]: ...").
Json parse_yaml(std::string_view text, YamlSchema schema = YamlSchema::core,
                YamlKeys keys = YamlKeys::sorted);

}  // namespace hv::core
