// One spec body of a kind run through the whole validator, for the tests of the kinds' rules:
// the findings written one per line as "code|message|path".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/validator.hpp"

namespace hv::spec::kinddoc {

using Lines = std::vector<std::string>;

// Reads the body fragment as the loader would and runs the whole validator on it as
// `dir`/`name`.toml with valid metadata, so only the kind rules speak; every finding must be
// a syntax error of that file.
inline Lines kind_findings(core::SpecKind kind, std::string_view dir, std::string_view name,
                           std::string_view body) {
  Metadata metadata;
  metadata.name = std::string(name);
  metadata.owner = "team-a";
  const std::string file = std::string(dir) + "/" + std::string(name) + ".toml";
  const SpecObject spec = read_spec_body(kind, metadata.name, Json::parse(body));
  Lines out;
  for (const auto& d : validate_spec_object(file, metadata, spec)) {
    EXPECT_EQ(d.file, file);
    EXPECT_EQ(d.level, core::Level::Syntax);
    EXPECT_EQ(d.severity, core::Severity::Error);
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

}  // namespace hv::spec::kinddoc
