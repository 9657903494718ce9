#include "hv/core/yaml.hpp"

#include <cstdlib>
#include <memory>
#include <new>

#include "hv/core/shared_library.hpp"
#include "yaml_wire.hpp"

// The reader's one function (hv-yaml/src/yaml_reader.cpp); see ReadFunction below.
extern "C" int hv_yaml_read(const char*, std::size_t, int, char**, std::size_t*, std::size_t*, std::size_t*);

namespace hv::core {

namespace {

// The YAML reader is a library of its own, opened the first time a text is read: the reader
// it wraps sets up C++ streams and their locale when it is loaded, which every start of the
// program would otherwise pay for.
// Measured (bench/yaml_link_bench.sh): linked in, --version takes 1.20x the CPU time, status 1.14x, a small YAML import 0.75-0.76x.
using ReadFunction = decltype(&hv_yaml_read);

#ifdef HV_YAML_LINKED
std::string reader_name() { return "the YAML reader"; }
ReadFunction reader_function() { return &hv_yaml_read; }
#else
// The library by its full path (it was found when it was opened).
std::string reader_name() {
  try {
    return own_library_path("libhv-yaml.so");
  } catch (const Error&) {
    return "libhv-yaml.so";
  }
}
ReadFunction reader_function() {
  static SharedLibrary library = SharedLibrary::own("libhv-yaml.so");
  return library.function<ReadFunction>("hv_yaml_read");
}
#endif

}  // namespace

namespace yaml_wire {

Json take_result(int status, std::string_view bytes, std::size_t line, std::size_t column,
                 const std::string& reader) {
  switch (status) {
    case kRead: {
      Json value;
      Reader wire(bytes);
      if (!wire.read(value) || !wire.done()) throw Error(reader + " gave a value it cannot have written");
      return value;
    }
    case kYamlError: throw YamlError(std::string(bytes), line, column);
    case kOtherError: throw Error(std::string(bytes));
    case kNoMemory: throw std::bad_alloc();
    default: throw Error(reader + " ended with the unknown status " + std::to_string(status));
  }
}

}  // namespace yaml_wire

Json parse_yaml(std::string_view text, YamlSchema schema, YamlKeys keys) {
  static const ReadFunction read_yaml = reader_function();
  char* out = nullptr;
  std::size_t size = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  const int flags = static_cast<int>(schema) | (keys == YamlKeys::with_file_order ? yaml_wire::kYamlKeyOrderFlag : 0);
  const int status = read_yaml(text.data(), text.size(), flags, &out, &size, &line, &column);
  const std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  const std::string_view bytes(out == nullptr ? "" : out, out == nullptr ? 0 : size);
  return yaml_wire::take_result(status, bytes, line, column, reader_name());
}

}  // namespace hv::core
