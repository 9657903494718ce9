// The metadata table of every spec document, read without path tracking.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Metadata {
  std::string name;
  std::string owner;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;  // label key to value, in key order
};
HV_SPEC_STRUCT_DECL(Metadata);

// The Metadata entry: an object by its members, an array by the four fields in order, any
// other kind fails with "struct Metadata". Throws ReadError with the bare message: the
// failures of the metadata table carry no path.
Metadata deserialize_metadata_from_value(Json value);

// The object form of the Metadata entry.
Metadata read_metadata_object(Json::object_t& object);

// A table of label key to text; a value that is not a string fails without naming its key.
std::map<std::string, std::string> read_plain_string_map(Json::object_t& object);

// name and owner, description when present, labels when not empty.
Json serialize_metadata(const Metadata& metadata);

// "metadata: {}"
std::string format_metadata_error(std::string_view message);

}  // namespace hv::spec
