// Layer names and paths given out by one import, so that two sources whose names give one
// layer name never share a layer.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "hv/spec/import_writer.hpp"

namespace hv::lscl {

struct LayerNames {
  std::set<std::string> names;
  std::set<std::string> paths;

  // The first of name, name-2, name-3, ... whose name and path are still free, now taken.
  // When it is not `name`, the warning "{source}: layer {name} is taken by an earlier file;
  // this one is {taken}" goes to `warnings`.
  std::string take(const std::string& name, const std::string& source,
                   const spec::ImportOptions& options, std::vector<std::string>& warnings);
};

}  // namespace hv::lscl
