// Runs the three-way merge or the unified diff of the working copy on files, for the
// benchmarks in bench/merge3_bench.sh and bench/diff_bench.sh.
//
//   driver merge3 BASE OURS THEIRS   prints the merged text; exit code 1 on conflicts
//   driver diff OLD NEW              prints the unified diff; exit code 1 when they differ
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "hv/cmd/merge3.hpp"
#include "hv/cmd/unified_diff.hpp"

namespace {

// The whole file, read as the system's tools read it (no stream layer, no zero filling).
std::string_view read_file(const char* path) {
  const int fd = open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  char* data = static_cast<char*>(std::malloc(size + 1));
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return {data, done};
}

void write_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "merge3" && argc == 5) {
    const auto result = hv::cmd::merge3(read_file(argv[2]), read_file(argv[3]),
                                        read_file(argv[4]), "ours", "theirs");
    write_out(result.text);
    return result.conflicts == 0 ? 0 : 1;
  }
  if (mode == "diff" && argc == 4) {
    const std::string text = hv::cmd::unified_diff_text(argv[3], read_file(argv[2]),
                                                        read_file(argv[3]));
    write_out(text);
    return text.empty() ? 0 : 1;
  }
  std::fprintf(stderr, "usage: driver merge3 BASE OURS THEIRS | driver diff OLD NEW\n");
  return 2;
}
