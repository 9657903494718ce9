// JSON in pretty form written as it goes, for documents too large to build whole: the text is
// the one hv::core::to_pretty_json makes of the same values (two-space indentation, its string
// escapes), appended to a buffer that the caller empties whenever it likes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd::mib {

class PrettyJsonStream {
 public:
  explicit PrettyJsonStream(std::string& out) : out_(out) {}

  // Containers; an object's members must be given in byte order of their names.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The name of the next member.
  void key(std::string_view name);
  void string(std::string_view text);
  // A member holding a string, and one holding an array of strings.
  void member(std::string_view name, std::string_view text);
  void member(std::string_view name, std::span<const std::string> texts);
  void member(std::string_view name, std::span<const std::string_view> texts);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  template <class Text>
  void array_member(std::string_view name, std::span<const Text> texts);

  std::string& out_;
  std::vector<bool> empty_;  // per open container: nothing in it yet
  bool after_key_ = false;
};

}  // namespace hv::cmd::mib
