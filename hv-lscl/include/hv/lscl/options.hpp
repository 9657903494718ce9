// A Logstash plugin's attributes as a JSON options table.
#pragma once

#include <vector>

#include "hv/core/json.hpp"
#include "hv/lscl/config.hpp"

namespace hv::lscl {

// The attributes in source order as one object; a name given again is merged into the
// value it already has (merge_repeated_option). "id" is converted like any other attribute.
core::Json lscl_attributes_to_options(const std::vector<LsclAttribute>& attributes,
                                      bool support_escapes, bool boolean_barewords);

// One value: a bareword as its text (true and false as booleans with `boolean_barewords`);
// a string through unescape_lscl_string; a number as Logstash reads it, a 64-bit integer
// when it is one, else a finite float, an integer past 64 bits or a float past the doubles'
// range as core::out_of_range_number (which the import drops with a warning); arrays element by element; a hash as lscl_hash_to_object; a
// plugin written as a value as an object with its name as the one member, holding its
// attributes' options.
core::Json lscl_value_to_json(const LsclValue& value, bool support_escapes,
                              bool boolean_barewords);

// The entries of a hash as an object: String keys unescaped, others as written; a key given
// again keeps its last value.
core::Json lscl_hash_to_object(const std::vector<LsclHashEntry>& entries, bool support_escapes,
                               bool boolean_barewords);

// A repeated attribute: appended to an existing array; objects merged member by member;
// equal scalars of one kind kept once; anything else the array of both.
core::Json merge_repeated_option(core::Json existing, core::Json added);

}  // namespace hv::lscl
