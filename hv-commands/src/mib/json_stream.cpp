/*
 * Appends JSON to the caller's buffer, remembering only one flag per open container and whether a
 * key was just written. Keys, strings and opening brackets all pass through before_value, which
 * settles commas, line breaks and indentation.
 */
#include "mib/json_stream.hpp"

#include "hv/core/json.hpp"

namespace hv::cmd::mib {

void PrettyJsonStream::before_value() {
  // A value stays on its key's line, since the key already placed the comma and indentation.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the document itself
  if (!empty_.back()) out_.push_back(',');
  empty_.back() = false;
  out_.push_back('\n');
  // An array open inside the root object makes two flags, so its items get four spaces.
  out_.append(2 * empty_.size(), ' ');
}

void PrettyJsonStream::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  empty_.push_back(true);
}

// Needs an open container. Popping before indenting aligns the bracket with its opening line.
void PrettyJsonStream::close(char bracket) {
  const bool empty = empty_.back();
  empty_.pop_back();
  if (!empty) {
    out_.push_back('\n');
    out_.append(2 * empty_.size(), ' ');
  }
  out_.push_back(bracket);
}

void PrettyJsonStream::key(std::string_view name) {
  before_value();
  hv::core::append_json_string(out_, name);
  out_.append(": ");
  after_key_ = true;
}

void PrettyJsonStream::string(std::string_view text) {
  before_value();
  hv::core::append_json_string(out_, text);
}

void PrettyJsonStream::member(std::string_view name, std::string_view text) {
  key(name);
  string(text);
}

template <class Text>
void PrettyJsonStream::array_member(std::string_view name, std::span<const Text> texts) {
  key(name);
  begin_array();
  for (const Text& text : texts) string(text);
  end_array();
}

void PrettyJsonStream::member(std::string_view name, std::span<const std::string> texts) {
  array_member(name, texts);
}

void PrettyJsonStream::member(std::string_view name, std::span<const std::string_view> texts) {
  array_member(name, texts);
}

}  // namespace hv::cmd::mib
