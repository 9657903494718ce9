/*
 * Reads metadata and string maps from JSON through the path-tracking readers, for callers that
 * need only the error message, and writes metadata back.
 */
#include "hv/spec/metadata.hpp"

namespace hv::spec {

namespace {

// Runs a tracked reader and drops the path of its failure.
template <class F>
auto untracked(F&& read) {
  // The tracker is local, so any recorded path is lost when the call ends; the exception still
  // passes through.
  PathTracker tracker;
  const PathLink root = PathLink::root();
  return read(root, tracker);
}

}  // namespace

Metadata deserialize_metadata_from_value(Json value) {
  return untracked([&](const PathLink& root, PathTracker& tracker) {
    return tracked_seed<Metadata>(value, root, tracker);
  });
}

Metadata read_metadata_object(Json::object_t& object) {
  return untracked([&](const PathLink& root, PathTracker& tracker) {
    return spec_type<Metadata>().read_object(object, root, tracker);
  });
}

std::map<std::string, std::string> read_plain_string_map(Json::object_t& object) {
  return untracked([&](const PathLink& root, PathTracker& tracker) {
    std::map<std::string, std::string> out;
    for (auto& [key, value] : object) {
      // Both maps are ordered by key, so each entry goes at the end.
      out.emplace_hint(out.end(), key, tracked_seed<std::string>(value, root.map(key), tracker));
    }
    return out;
  });
}

Json serialize_metadata(const Metadata& metadata) { return serialize_value(metadata); }

std::string format_metadata_error(std::string_view message) {
  return "metadata: " + std::string(message);
}

}  // namespace hv::spec
