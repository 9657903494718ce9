#include "hv/core/yaml.hpp"

#include <cstdlib>
#include <memory>
#include <new>

#include "hv/core/shared_library.hpp"
#include "yaml_wire.hpp"

namespace hv::core {

namespace {

// The YAML reader is a library of its own, beside the program, opened the first time a text
// is read: the reader it wraps sets up C++ streams and their locale when it is loaded, which
// every start of the program would otherwise pay for.
using ReadFunction = int (*)(const char*, std::size_t, int, char**, std::size_t*, std::size_t*, std::size_t*);

SharedLibrary& reader_library() {
  static SharedLibrary library = SharedLibrary::own("libhv-yaml.so");
  return library;
}

}  // namespace

Json parse_yaml(std::string_view text, YamlSchema schema) {
  static const ReadFunction read_yaml = reader_library().function<ReadFunction>("hv_yaml_read");
  char* out = nullptr;
  std::size_t size = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  const int status = read_yaml(text.data(), text.size(), schema == YamlSchema::yaml11 ? 1 : 0, &out, &size, &line, &column);
  const std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  const std::string_view bytes(out == nullptr ? "" : out, out == nullptr ? 0 : size);
  switch (status) {
    case 0: {
      Json value;
      yaml_wire::Reader reader(bytes);
      if (!reader.read(value) || !reader.done()) throw Error("the YAML reader gave a value it cannot have written");
      return value;
    }
    case 1: throw YamlError(std::string(bytes), line, column);
    case 2: throw Error(std::string(bytes));
    default: throw std::bad_alloc();
  }
}

}  // namespace hv::core
