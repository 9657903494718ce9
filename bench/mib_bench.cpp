// Reads every regular file of the given folders as MIB files (one text buffer serving file
// after file), resolves them together and prints one line per object (quoted name, tabs,
// quoted OID), and the unresolved definitions and warnings on standard error, for
// bench/mib_bench.sh.
//
//   hv-mib-bench FOLDER...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/mib/reader.hpp"

int main(int argc, char** argv) {
  hv::mib::MibReader reader;
  try {
    std::string text;
    text.reserve(1 << 20);
    for (int i = 1; i < argc; ++i) {
      std::vector<std::filesystem::path> paths;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
      }
      std::sort(paths.begin(), paths.end());
      for (const auto& path : paths) {
        hv::mib::read_mib_file(path, text);
        reader.add(path.string(), text);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const hv::mib::MibSet set = reader.finish();
  std::string out;
  for (const auto& o : set.objects) out.append("\"" + o.name + "\"\t\t\t\"" + o.oid + "\"\n");
  std::fwrite(out.data(), 1, out.size(), stdout);
  for (const auto& u : set.unresolved) {
    std::fprintf(stderr, "unresolved: %s (%s) is under %s\n", u.name.c_str(), u.module.c_str(), u.parent.c_str());
  }
  for (const auto& w : set.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  return 0;
}
