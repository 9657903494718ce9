#include "hv/core/yaml.hpp"
#include "yaml_scalars.hpp"
#include "yaml_wire.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace hv::core {

namespace {

std::size_t mark_part(int value) { return value < 0 ? 0 : static_cast<std::size_t>(value) + 1; }

YamlError error_at(std::string message, const YAML::Mark& mark) {
  if (mark.is_null()) return YamlError(std::move(message), 0, 0);
  const std::size_t line = mark_part(mark.line), column = mark_part(mark.column);
  return YamlError(message + " at line " + std::to_string(line) + " column " + std::to_string(column), line, column);
}

// Whether the quoted scalar that opens at `pos` of `text` (at its quote) is closed before
// the text ends. The reader itself takes the end of the text for the closing quote.
bool quote_is_closed(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  const char quote = text[pos];
  if (quote != '"' && quote != '\'') return true;  // a block scalar
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;  // '' stands for one quote
        continue;
      }
      return true;
    }
  }
  return false;
}

// Tags the YAML 1.1 reading takes: none, the non-specific ones and those of YAML's own
// types. Every other tag names a type of the application that wrote the file.
bool is_data_tag(const std::string& tag) {
  return tag.empty() || tag == "?" || tag == "!" || tag.starts_with("tag:yaml.org,2002:");
}

class JsonBuilder : public YAML::EventHandler {
 public:
  JsonBuilder(std::string_view text, YamlSchema schema, bool key_order)
      : text_(text), schema_(schema), key_order_(key_order) {}

  std::optional<Json> root;
  std::size_t documents = 0;

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++documents > 1) throw error_at("several YAML documents in one text", mark);
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (expects_key()) {
      top().key = "null";
      return;
    }
    complete(Json(nullptr), 1, anchor, mark);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw error_at("alias to a value that is not complete", mark);
    const auto& [value, nodes] = found->second;
    if (expects_key()) {
      if (!value.is_string()) throw error_at("mapping key is not a scalar", mark);
      top().key = value.get<std::string>();
      return;
    }
    count(nodes, mark);  // before the copy is made
    complete(value, nodes, 0, mark, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (!mark.is_null() && !quote_is_closed(text_, static_cast<std::size_t>(mark.pos))) {
      throw error_at("quoted text without its closing quote", mark);
    }
    check_tag(tag, mark);
    if (expects_key()) {
      top().key = value;
      top().merge_key = schema_ != YamlSchema::core && tag == "?" && value == "<<";
      if (anchor != 0) anchors_[anchor] = {Json(value), 1};
      return;
    }
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
      complete(Json(value), 1, anchor, mark);
      return;
    }
    complete(yaml_detail::plain_scalar(value, schema_), 1, anchor, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    check_tag(tag, mark);
    open(Json::array(), anchor, mark);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    check_tag(tag, mark);
    open(Json::object(), anchor, mark);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Json value;
    YAML::anchor_t anchor;
    YAML::Mark mark;
    std::optional<std::string> key;  // for a mapping: the key waiting for its value
    std::size_t nodes = 1;           // values in this one, itself included
    bool merge_key = false;          // the waiting key is YAML 1.1's merge key
    std::vector<Json> merged;        // the mappings merge keys named, in order
    std::vector<std::string> keys;   // with key_order: the keys set, as they came
  };
  std::string_view text_;
  YamlSchema schema_;
  bool key_order_;
  std::vector<Frame> stack_;
  // Each anchored value with the number of values it holds, itself included.
  std::map<YAML::anchor_t, std::pair<Json, std::size_t>> anchors_;
  std::size_t values_ = 0;

  Frame& top() { return stack_.back(); }
  bool expects_key() const { return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key; }

  // Where the value being read stands: the keys and list positions that lead to it.
  std::string key_path() const {
    std::string out;
    for (const Frame& frame : stack_) {
      if (frame.value.is_array()) {
        out += "[" + std::to_string(frame.value.size()) + "]";
      } else if (frame.key) {
        if (!out.empty()) out += '.';
        out += *frame.key;
      }
    }
    return out;
  }

  [[noreturn]] void refuse(const std::string& message, const YAML::Mark& mark) const {
    const std::string path = key_path();
    throw error_at(path.empty() ? message : path + ": " + message, mark);
  }

  void check_tag(const std::string& tag, const YAML::Mark& mark) const {
    if (schema_ != YamlSchema::core && !is_data_tag(tag)) {
      refuse("the tag " + tag + " names a type, not data; not read", mark);
    }
  }

  void count(std::size_t n, const YAML::Mark& mark) {
    values_ += n;
    if (values_ > kYamlMaxValues) {
      throw error_at("more than " + std::to_string(kYamlMaxValues) + " values", mark);
    }
  }

  void open(Json value, YAML::anchor_t anchor, const YAML::Mark& mark) {
    if (expects_key()) throw error_at("mapping key is not a scalar", mark);
    if (stack_.size() >= kYamlMaxDepth) {
      throw error_at("nested more than " + std::to_string(kYamlMaxDepth) + " levels deep", mark);
    }
    count(1, mark);
    stack_.push_back(Frame{std::move(value), anchor, mark, std::nullopt, 1, false, {}, {}});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // The keys a mapping sets itself win over merged ones, and an earlier merged mapping
    // over a later one.
    for (Json& source : frame.merged) {
      for (auto& [key, value] : source.items()) {
        if (key_order_ && key == kYamlKeyOrderKey) continue;
        if (!frame.value.contains(key)) frame.value[key] = std::move(value);
      }
    }
    if (key_order_ && frame.value.is_object()) record_key_order(frame);
    complete(std::move(frame.value), frame.nodes, frame.anchor, frame.mark, false);
  }

  // With key_order, the keys a merge key brings in stand where the merge key does, in the
  // order of the mapping they come from.
  void note_merged_keys(Frame& parent, const Json& mapping) const {
    if (!key_order_) return;
    const auto order = mapping.find(std::string(kYamlKeyOrderKey));
    if (order != mapping.end()) {
      for (const Json& key : *order) parent.keys.push_back(key.get<std::string>());
      return;
    }
    for (const auto& [key, value] : mapping.items()) parent.keys.push_back(key);
  }

  // The keys of a mapping of two or more in the file's order, each where it was set last.
  static void record_key_order(Frame& frame) {
    if (frame.value.size() < 2) return;
    Json order = Json::array();
    std::set<std::string_view> seen;
    for (auto key = frame.keys.rbegin(); key != frame.keys.rend(); ++key) {
      if (seen.insert(*key).second) order.push_back(*key);
    }
    std::reverse(order.begin(), order.end());
    frame.value[std::string(kYamlKeyOrderKey)] = std::move(order);
  }

  // Places a finished value; `nodes` is the number of values it holds, itself included.
  // A collection was counted when it opened and its members as they came.
  void complete(Json value, std::size_t nodes, YAML::anchor_t anchor, const YAML::Mark& mark,
                bool new_values = true) {
    if (new_values) count(nodes, mark);
    if (anchor != 0) anchors_[anchor] = {value, nodes};
    if (stack_.empty()) {
      root = std::move(value);
      return;
    }
    Frame& parent = top();
    parent.nodes += nodes;
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else if (parent.merge_key) {
      merge(parent, std::move(value), mark);
    } else {
      parent.value[*parent.key] = std::move(value);
      if (key_order_) parent.keys.push_back(std::move(*parent.key));
      parent.key.reset();
    }
  }

  // The value of a merge key: a mapping, or a list of mappings.
  void merge(Frame& parent, Json value, const YAML::Mark& mark) {
    const bool mappings = value.is_object() ||
                          (value.is_array() && std::all_of(value.begin(), value.end(),
                                                           [](const Json& v) { return v.is_object(); }));
    if (!mappings) refuse("a merge key (<<) takes a mapping or a list of mappings", mark);
    if (value.is_object()) {
      note_merged_keys(parent, value);
      parent.merged.push_back(std::move(value));
    } else {
      for (Json& element : value) {
        note_merged_keys(parent, element);
        parent.merged.push_back(std::move(element));
      }
    }
    parent.key.reset();
    parent.merge_key = false;
  }
};

Json read_yaml(std::string_view text, YamlSchema schema, bool key_order) {
  std::istringstream stream{std::string(text)};
  JsonBuilder builder(text, schema, key_order);
  try {
    YAML::Parser parser(stream);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const YAML::Exception& e) {
    throw error_at(e.msg, e.mark);
  }
  return builder.root ? std::move(*builder.root) : Json(nullptr);
}

// What the program gets: the bytes in a buffer of malloc's it frees.
char* handed(const std::string& bytes, std::size_t* size) {
  char* out = static_cast<char*>(std::malloc(bytes.size() == 0 ? 1 : bytes.size()));
  if (out == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  *size = bytes.size();
  return out;
}

}  // namespace

}  // namespace hv::core

// The library's one function: reads `text` by `schema` (a YamlSchema, with kYamlKeyOrderFlag
// added to record each mapping's key order). Returns
// yaml_wire::kRead with the value written by yaml_wire::write in *out; kYamlError or
// kOtherError with the message in *out (and for a YamlError its place); kNoMemory when memory
// ran out. *out is malloc's, for the caller to free.
extern "C" __attribute__((visibility("default"))) int hv_yaml_read(const char* text, std::size_t text_size,
                                                                    int schema, char** out, std::size_t* out_size,
                                                                    std::size_t* line, std::size_t* column) {
  using namespace hv::core;
  *out = nullptr;
  *out_size = 0;
  *line = 0;
  *column = 0;
  try {
    try {
      const Json value = read_yaml(std::string_view(text, text_size),
                                   static_cast<YamlSchema>(schema & ~yaml_wire::kYamlKeyOrderFlag),
                                   (schema & yaml_wire::kYamlKeyOrderFlag) != 0);
      std::string bytes;
      yaml_wire::write(bytes, value);
      *out = handed(bytes, out_size);
      return *out == nullptr ? yaml_wire::kNoMemory : yaml_wire::kRead;
    } catch (const YamlError& e) {
      *line = e.line();
      *column = e.column();
      *out = handed(e.message(), out_size);
      return *out == nullptr ? yaml_wire::kNoMemory : yaml_wire::kYamlError;
    } catch (const std::bad_alloc&) {
      return yaml_wire::kNoMemory;
    } catch (const std::exception& e) {
      *out = handed(e.what(), out_size);
      return *out == nullptr ? yaml_wire::kNoMemory : yaml_wire::kOtherError;
    }
  } catch (...) {
    return yaml_wire::kNoMemory;
  }
}
