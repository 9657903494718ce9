// The peer of bench/status_modified_bench.sh: a plain TOML parse of the files `status` must
// read when it has no cache, and nothing else.
//
//   cmake --build <build-dir> --target hv-toml-tree-parse
//   <build-dir>/bin/hv-toml-tree-parse WORKING_COPY
//
// Reads every regular *.toml file below WORKING_COPY (the working tree, .halvorn left out)
// and below the pristine tree (WORKING_COPY/.halvorn/trees, or .halvorn/base in a working copy
// made by hand as an earlier version left it), one at a time, each whole into
// memory, and parses it with the TOML library; the parsed table is dropped before the next
// file. One thread, no ordering, no comparison. Prints nothing; exits 1 when a file does not
// parse or cannot be read (the benchmark's files all parse).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "hv/core/toml.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the file at `path` whole into `text` (its buffer reused from file to file).
bool read_file(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  text.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t got = 0;
  while (ok && got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  ::close(fd);
  return ok;
}

bool parse_file(const fs::path& path) {
  static std::string text;
  if (!read_file(path, text)) return false;
  try {
    const toml::table table = toml::parse(text);
    return !table.empty();
  } catch (const toml::parse_error&) {
    return false;
  }
}

// Parses the files of the tree at `root`; `skip`, when not empty, is a folder left out.
bool parse_tree(const fs::path& root, const fs::path& skip) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".toml") continue;
    if (!parse_file(it->path())) {
      std::fprintf(stderr, "%s does not parse\n", it->path().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hv-toml-tree-parse WORKING_COPY\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path trees = root / ".halvorn" / "trees";
  const bool ok = parse_tree(root, root / ".halvorn") &&
                  parse_tree(fs::is_directory(trees) ? trees : root / ".halvorn" / "base", {});
  return ok ? 0 : 1;
}
