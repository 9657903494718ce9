#include "hv/spec/toml_text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "hv/core/text.hpp"

namespace hv::spec {

using hv::core::Json;

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A control character written as an escape in basic strings and refused in literal ones.
bool is_escaped_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_hex4(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

// The fixed key orders of the inline tables that have one.
const std::vector<std::string_view> kParamValueOrder = {"param", "each", "format"};
const std::vector<std::string_view> kTargetsValueOrder = {"targets", "where", "format"};

// The keys of `table` in the order of `order` (present keys only), then the others in
// byte order.
std::vector<const std::string*> ordered_keys(const Json& table, const std::vector<std::string_view>& order) {
  std::vector<const std::string*> keys;
  if (!table.is_object()) return keys;
  keys.reserve(table.size());
  for (const std::string_view name : order) {
    auto it = table.find(name);
    if (it != table.end()) keys.push_back(&it.key());
  }
  for (auto it = table.begin(); it != table.end(); ++it) {
    const bool listed = std::find(order.begin(), order.end(), std::string_view(it.key())) != order.end();
    if (!listed) keys.push_back(&it.key());
  }
  return keys;
}

// The key order that a table value is written in, or none for the plain form.
const std::vector<std::string_view>* fixed_order_of(const Json& table) {
  if (table.contains("param") || table.contains("each")) return &kParamValueOrder;
  auto targets = table.find("targets");
  if (targets != table.end() && targets->is_string()) return &kTargetsValueOrder;
  return nullptr;
}

// Writes values with an explicit stack of pending work, so that nesting depth costs heap
// memory rather than call stack.
class InlineWriter {
 public:
  // Stops writing once `out` is longer than `limit` bytes (the text is then cut short).
  explicit InlineWriter(std::string& out, std::size_t limit = std::string::npos)
      : out_(out), limit_(limit) {}

  void value(const Json& v) {
    push(&v);
    run();
  }

  void table(const Json& t, const std::vector<std::string_view>& order) {
    push_table(t, order);
    run();
  }

 private:
  struct Task {
    const Json* value = nullptr;  // a value to write, or null for `text`
    std::string text;
  };

  void push(const Json* v) { stack_.push_back(Task{v, {}}); }
  void push(std::string text) { stack_.push_back(Task{nullptr, std::move(text)}); }

  // "{ ", "key = value" entries joined with ", ", " }"; pushed last entry first.
  void push_table(const Json& t, const std::vector<std::string_view>& order) {
    const auto keys = ordered_keys(t, order);
    push(std::string(" }"));
    for (std::size_t i = keys.size(); i-- > 0;) {
      push(&t.find(*keys[i]).value());
      push(write_toml_key(*keys[i]) + " = ");
      if (i > 0) push(std::string(", "));
    }
    push(std::string("{ "));
  }

  void run() {
    while (!stack_.empty() && out_.size() <= limit_) {
      Task task = std::move(stack_.back());
      stack_.pop_back();
      if (task.value == nullptr) {
        out_ += task.text;
      } else {
        write_one(*task.value);
      }
    }
  }

  void write_one(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "\"\"";
        return;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return;
      case Json::value_t::number_float:
        out_ += write_float_text(v.get<double>());
        return;
      case Json::value_t::string:
        out_ += write_string_value(v.get_ref<const std::string&>());
        return;
      case Json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        push(std::string("]"));
        for (std::size_t i = v.size(); i-- > 0;) {
          push(&v[i]);
          if (i > 0) push(std::string(", "));
        }
        push(std::string("["));
        return;
      }
      case Json::value_t::object: {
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

  std::string& out_;
  std::size_t limit_;
  std::vector<Task> stack_;
};

}  // namespace

std::string write_toml_key(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) return std::string(key);
  return quote_basic_string(key);
}

std::string quote_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = hv::core::decode_utf8(text, pos);
    if (ch.length == 0) break;
    switch (ch.code) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (is_escaped_control(ch.code)) {
          append_hex4(out, ch.code);
        } else if (ch.valid) {
          out.append(text.substr(pos, ch.length));
        } else {
          hv::core::append_utf8(out, 0xFFFD);
        }
    }
    pos += ch.length;
  }
  out.push_back('"');
  return out;
}

std::string write_string_value(std::string_view text) {
  bool literal = text.find('\n') != std::string_view::npos && text.find("'''") == std::string_view::npos &&
                 text.back() != '\'';
  for (std::size_t pos = 0; literal && pos < text.size();) {
    const auto ch = hv::core::decode_utf8(text, pos);
    if (ch.length == 0) break;
    if (!ch.valid || (is_escaped_control(ch.code) && ch.code != U'\t' && ch.code != U'\n')) literal = false;
    pos += ch.length;
  }
  if (!literal) return quote_basic_string(text);
  std::string out = "'''\n";
  out.append(text);
  out += "'''";
  return out;
}

std::string write_float_text(double value) {
  std::string text = hv::core::number_text(value);
  const bool marked = text.find_first_of(".eE") != std::string::npos || text.find("inf") != std::string::npos ||
                      text.find("NaN") != std::string::npos;
  if (!marked) text += ".0";
  return text;
}

std::string write_inline_toml_value(const Json& value) {
  std::string out;
  InlineWriter(out).value(value);
  return out;
}

bool inline_toml_value_fits(const Json& value, std::size_t max_bytes) {
  std::string out;
  InlineWriter(out, max_bytes).value(value);
  return out.size() <= max_bytes;
}

std::string write_ordered_inline_table(const Json& table, const std::vector<std::string_view>& order) {
  std::string out;
  InlineWriter(out).table(table, order);
  return out;
}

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
