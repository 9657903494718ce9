// A short text of a tree value for table tests: null, true, n:1.5, s:"x", [..], {k=..},
// ref:a.b, raw:`text`>a.b|c.d (the raw text, then its references).
#pragma once

#include <string>

#include "hv/alloy/parser.hpp"
#include "hv/alloy/syntax.hpp"
#include "hv/core/text.hpp"

namespace hv::alloy::test {

inline std::string dotted(const AlloyPath& path) {
  std::string out;
  for (const std::string& s : path) out += (out.empty() ? "" : ".") + s;
  return out;
}

inline std::string tree_text(const AlloyExpr& e) {
  switch (e.kind) {
    case AlloyExpr::Kind::Null: return "null";
    case AlloyExpr::Kind::Bool: return e.boolean ? "true" : "false";
    case AlloyExpr::Kind::Number: return "n:" + e.text;
    case AlloyExpr::Kind::String: return "s:" + core::quoted(e.text);
    case AlloyExpr::Kind::Reference: return "ref:" + dotted(e.path);
    case AlloyExpr::Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < e.elements.size(); ++i) out += (i ? "," : "") + tree_text(e.elements[i]);
      return out + "]";
    }
    case AlloyExpr::Kind::Object: {
      std::string out = "{";
      for (std::size_t i = 0; i < e.entries.size(); ++i) {
        out += (i ? "," : "") + e.entries[i].key + "=" + tree_text(e.entries[i].value);
      }
      return out + "}";
    }
    case AlloyExpr::Kind::Raw: {
      std::string out = "raw:`" + e.text + "`";
      for (std::size_t i = 0; i < e.references.size(); ++i) out += (i ? "|" : ">") + dotted(e.references[i]);
      return out;
    }
  }
  return "?";
}

// The value of the one attribute of "x = {value}".
inline AlloyExpr value_of(const std::string& value) {
  return parse_alloy("x = " + value).body.at(0).attribute()->value;
}

// The error text form of parsing `text`, or "ok".
inline std::string parse_error_of(const std::string& text) {
  try {
    parse_alloy(text);
  } catch (const AlloySyntaxError& e) {
    return e.message();
  }
  return "ok";
}

}  // namespace hv::alloy::test
