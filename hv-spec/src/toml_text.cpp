/*
 * Turns JSON values into TOML text that can stand on one side of an equals sign: bare or quoted
 * keys, strings, numbers, and nested arrays and tables in inline form. The free functions either
 * append to a given string or return a new one, and InlineWriter does the nested work for them.
 * The writer pops tasks from a stack, appends text for scalars and pushes the parts of a container
 * back as further tasks. Output is appended strictly left to right, so the parts of a container
 * are pushed in reverse.
 */
#include "hv/spec/toml_text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "hv/core/text.hpp"

namespace hv::spec {

using hv::core::Json;

namespace {

// Explicit ASCII ranges keep the result independent of the locale, and bytes of multi-byte UTF-8
// characters count as not bare.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A control character written as an escape in basic strings and refused in literal ones.
bool is_escaped_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The fixed key orders of the inline tables that have one.
constexpr std::string_view kParamValueKeys[] = {"param", "each", "format"};
constexpr std::string_view kTargetsValueKeys[] = {"targets", "where", "format"};
constexpr KeyOrder kParamValueOrder{kParamValueKeys};
constexpr KeyOrder kTargetsValueOrder{kTargetsValueKeys};

// The key order that a table value is written in, or none for the plain form.
const KeyOrder* fixed_order_of(const Json& table) {
  // These keys win over "targets": a table with both "param" and "targets" takes the param order,
  // and "targets" follows among the remaining keys.
  if (table.contains("param") || table.contains("each")) return &kParamValueOrder;
  auto targets = table.find("targets");
  // Only a string under "targets" selects this order; a table whose "targets" is an array or
  // object is written in the plain form.
  if (targets != table.end() && targets->is_string()) return &kTargetsValueOrder;
  return nullptr;
}

// Writes values with an explicit stack of pending work, so that nesting depth costs heap
// memory rather than call stack.
class InlineWriter {
 public:
  // Stops writing once `out` is longer than `limit` bytes (the text is then cut short).
  explicit InlineWriter(std::string& out, std::size_t limit = std::string::npos)
      : out_(out), limit_(limit), stack_(take_stack()) {}
  ~InlineWriter() { give_back_stack(std::move(stack_)); }
  InlineWriter(const InlineWriter&) = delete;
  InlineWriter& operator=(const InlineWriter&) = delete;

  // A scalar is finished by write_one alone; a container leaves tasks on the stack, which run then
  // drains.
  void value(const Json& v) {
    write_one(v);
    run();
  }

  // The given order applies to the outermost table only. Nested tables pass through write_one,
  // which picks their order with fixed_order_of.
  void table(const Json& t, KeyOrder order) {
    push_table(t, order);
    run();
  }

 private:
  // A task owns nothing: its pointer and view refer to the JSON tree or to string literals, so the
  // tree must stay alive and unchanged until the writer is done.
  struct Task {
    enum class Kind : std::uint8_t { Value, Text, Key };
    Kind kind;
    const Json* value;
    std::string_view text;
  };

  void push_value(const Json* v) { stack_.push_back(Task{Task::Kind::Value, v, {}}); }
  void push_text(std::string_view text) { stack_.push_back(Task{Task::Kind::Text, nullptr, text}); }
  void push_key(std::string_view key) { stack_.push_back(Task{Task::Kind::Key, nullptr, key}); }

  // "{ ", "key = value" entries joined with ", ", " }"; pushed last entry first.
  void push_table(const Json& t, KeyOrder order) {
    static const Json::object_t kNoEntries;
    // A value that is not an object is written as a table without entries instead of making
    // get_ref throw.
    const auto& object = t.is_object() ? t.get_ref<const Json::object_t&>() : kNoEntries;
    std::vector<std::pair<std::string_view, const Json*>> entries;
    entries.reserve(object.size());
    // Keys named in the order come first, the rest follow in the object's own order. With the
    // order param, each, format, an object holding format, param and x gives param, format, x.
    for (const std::string_view name : order) {
      auto it = object.find(name);
      if (it != object.end()) entries.emplace_back(it->first, &it->second);
    }
    for (const auto& [key, value] : object) {
      if (order.empty() || std::find(order.begin(), order.end(), std::string_view(key)) == order.end()) {
        entries.emplace_back(key, &value);
      }
    }
    push_text(" }");
    // Each round pushes value, equals sign, key and separator, which pop in the opposite order.
    // Entries a and b thus come out as "{ a = 1, b = 2 }", with no comma before the first.
    for (std::size_t i = entries.size(); i-- > 0;) {
      push_value(entries[i].second);
      push_text(" = ");
      push_key(entries[i].first);
      if (i > 0) push_text(", ");
    }
    push_text("{ ");
  }

  void run() {
    // The limit is tested between tasks, so one long string can overshoot it. A result longer than
    // the limit is therefore the sign of a cut text.
    while (!stack_.empty() && out_.size() <= limit_) {
      // Copied before the pop because write_one may push, which can reallocate the stack and
      // invalidate a reference into it.
      const Task task = stack_.back();
      stack_.pop_back();
      switch (task.kind) {
        case Task::Kind::Value: write_one(*task.value); break;
        case Task::Kind::Text: out_ += task.text; break;
        case Task::Kind::Key: append_toml_key(out_, task.text); break;
      }
    }
  }

  void write_one(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        // TOML has no null, so an empty string takes its place.
        out_ += "\"\"";
        return;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_unsigned:
        // Unsigned and signed integers are read through their own types, so values above the
        // signed 64-bit maximum keep their digits.
        out_ += std::to_string(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return;
      case Json::value_t::number_float:
        out_ += write_float_text(v.get<double>());
        return;
      case Json::value_t::string:
        append_string_value(out_, v.get_ref<const std::string&>());
        return;
      case Json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        // The closing bracket is pushed first so that it pops last; the opening one skips the
        // stack, since it precedes everything just pushed.
        push_text("]");
        for (std::size_t i = v.size(); i-- > 0;) {
          push_value(&v[i]);
          if (i > 0) push_text(", ");
        }
        out_ += '[';
        return;
      }
      case Json::value_t::object: {
        // An empty object never has a fixed order, because that needs one of the keys, so it
        // reaches the "{}" case.
        if (const auto* order = fixed_order_of(v)) {
          push_table(v, *order);
        } else if (v.empty()) {
          out_ += "{}";
        } else {
          push_table(v, {});
        }
        return;
      }
      default:
        // Binary values never occur in spec trees; write them like null.
        out_ += "\"\"";
        return;
    }
  }

  // The stack of the last writer on this thread, kept for the next: most values are small,
  // and a fresh stack would cost an allocation each.
  static std::vector<Task>& spare_stack() {
    thread_local std::vector<Task> spare;
    return spare;
  }
  // Moving the vector out leaves the spare empty, so a second writer alive on the same thread gets
  // a stack of its own.
  static std::vector<Task> take_stack() { return std::move(spare_stack()); }
  static void give_back_stack(std::vector<Task>&& stack) {
    // A run stopped by the limit leaves tasks behind. They must go, or the next writer would
    // follow pointers into an unrelated tree; clearing keeps the capacity.
    stack.clear();
    spare_stack() = std::move(stack);
  }

  std::string& out_;
  std::size_t limit_;
  std::vector<Task> stack_;
};

}  // namespace

void append_toml_key(std::string& out, std::string_view key) {
  // all_of is true for an empty range, so the empty key needs its own test to be written quoted.
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) {
    out += key;
  } else {
    append_basic_string(out, key);
  }
}

std::string write_toml_key(std::string_view key) {
  std::string out;
  append_toml_key(out, key);
  return out;
}

void append_basic_string(std::string& out, std::string_view text) { hv::core::append_toml_basic_string(out, text); }

std::string quote_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_basic_string(out, text);
  return out;
}

void append_string_value(std::string& out, std::string_view text) {
  // The literal form is for text with a line break. It has no escapes, so text containing ''' or
  // ending in a quote, which would run into the closing delimiter, cannot use it. The find for a
  // newline also ensures that back() sees a non-empty text.
  bool literal = text.find('\n') != std::string_view::npos && text.find("'''") == std::string_view::npos &&
                 text.back() != '\'';
  for (std::size_t pos = 0; literal && pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
      continue;
    }
    const auto ch = hv::core::decode_utf8(text, pos);
    // A zero length would leave pos where it is and loop forever.
    if (ch.length == 0) break;
    // Invalid UTF-8 and control characters such as a carriage return need the basic form; tab and
    // newline may stand as they are.
    if (!ch.valid || (is_escaped_control(ch.code) && ch.code != U'\t' && ch.code != U'\n')) literal = false;
    pos += ch.length;
  }
  if (!literal) {
    append_basic_string(out, text);
    return;
  }
  // TOML drops a newline directly after the opening delimiter, so this one is not part of the
  // value, and a text that itself starts with a newline keeps it.
  out += "'''\n";
  out += text;
  out += "'''";
}

std::string write_string_value(std::string_view text) {
  std::string out;
  append_string_value(out, text);
  return out;
}

std::string write_float_text(double value) {
  std::string text = hv::core::number_text(value);
  const bool marked = text.find_first_of(".eE") != std::string::npos || text.find("inf") != std::string::npos ||
                      text.find("NaN") != std::string::npos;
  // Digits alone would be read back as an integer, so "3" becomes "3.0", while "1e5" already reads
  // as a float.
  if (!marked) text += ".0";
  return text;
}

void append_inline_toml_value(std::string& out, const Json& value) { InlineWriter(out).value(value); }

std::string write_inline_toml_value(const Json& value) {
  std::string out;
  InlineWriter(out).value(value);
  return out;
}

bool inline_toml_value_fits(const Json& value, std::size_t max_bytes) {
  std::string out;
  // Writing ends soon after the limit is passed, so a huge tree is not rendered in full just to be
  // measured. Exactly max_bytes still fits.
  InlineWriter(out, max_bytes).value(value);
  return out.size() <= max_bytes;
}

std::string write_ordered_inline_table(const Json& table, KeyOrder order) {
  std::string out;
  InlineWriter(out).table(table, order);
  return out;
}

// Returns one "key = value" text per requested key, in the order of keys. A key that is absent, or
// a table that is not an object, yields the null form, as in: name = "".
std::vector<std::string> inline_table_entries(const Json& table, const std::vector<std::string>& keys) {
  static const Json kNull;
  std::vector<std::string> entries;
  entries.reserve(keys.size());
  for (const auto& key : keys) {
    const Json* value = &kNull;
    if (table.is_object()) {
      auto it = table.find(key);
      if (it != table.end()) value = &it.value();
    }
    entries.push_back(write_toml_key(key) + " = " + write_inline_toml_value(*value));
  }
  return entries;
}

}  // namespace hv::spec
