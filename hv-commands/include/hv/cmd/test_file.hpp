// A Test file named on the command line, read and loaded for a trial run or an exploration
// session.
#pragma once

#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd::test {

// A Test file named on the command line, loaded as the spec file the platform knows it as.
struct LoadedTestFile {
  std::string spec_path;  // below the working-copy root, or "tests/" and the file name
  std::string content;
  hv::spec::LoadedSpec document;
};

// Throws "{full path}: {system message}" when the file cannot be read, "{FILE}: {messages}"
// when it does not load, and "{FILE} is a {kind}, not a Test".
LoadedTestFile load_test_file(const CommandContext& ctx, const std::string& file);
// The loader's messages joined with "; ".
std::string diagnostic_messages(const std::vector<hv::core::Diagnostic>& diagnostics);

}  // namespace hv::cmd::test
