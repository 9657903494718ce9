// The checks a configuration passes after the grammar has read it: quoted plugin names,
// conflicting codecs, repeated hash keys, malformed numbers, xor and nand mixed with other
// operators, regular-expression matches on something that is not a field, and ids given
// twice. The first failure, in walk order, is the error.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "condition.hpp"
#include "hv/lscl/config.hpp"

namespace hv::lscl {

namespace {

// Walks a parsed configuration from its sections through items, branches and nested values, and
// throws at the first broken rule, so a normal return means that none was broken.
// check_lscl_config builds one Checker for each call. The tree holds branch conditions only as
// text, so their parsed form is looked up by offset in a separate map. The set of ids is the one
// state that grows during the walk, and it spans all sections. The equality helpers compare values
// as they were written and serve the test for repeated codecs.
bool equal_values(const LsclValue& a, const LsclValue& b);

bool equal_keys(const LsclHashKey& a, const LsclHashKey& b) {
  return a.kind == b.kind && a.text == b.text &&
         (a.kind != LsclHashKey::Kind::String || a.quote == b.quote);
}

// Positions take part, so plugins written alike in two places differ: `codec => json { }` given
// twice is a conflict, while the bareword `codec => json` given twice is not.
bool equal_plugins(const LsclPlugin& a, const LsclPlugin& b) {
  if (a.name != b.name || a.position != b.position) return false;
  if (a.attributes.size() != b.attributes.size()) return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    const LsclAttribute& x = a.attributes[i];
    const LsclAttribute& y = b.attributes[i];
    if (x.name != y.name || x.position != y.position || !equal_values(x.value, y.value)) {
      return false;
    }
  }
  return true;
}

// Compares the spelling, not the meaning: 1 and 1.0 differ, and so do "a" and 'a'. Arrays and
// hashes are compared index by index, so the same entries in another order are unequal.
bool equal_values(const LsclValue& a, const LsclValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case LsclValue::Kind::Bareword:
    case LsclValue::Kind::Number:
      return a.text == b.text;
    case LsclValue::Kind::String:
      return a.quote == b.quote && a.text == b.text;
    case LsclValue::Kind::Array:
      if (a.array.size() != b.array.size()) return false;
      for (std::size_t i = 0; i < a.array.size(); ++i) {
        if (!equal_values(a.array[i], b.array[i])) return false;
      }
      return true;
    case LsclValue::Kind::Hash:
      if (a.hash.size() != b.hash.size()) return false;
      for (std::size_t i = 0; i < a.hash.size(); ++i) {
        if (!equal_keys(a.hash[i].key, b.hash[i].key) ||
            !equal_values(a.hash[i].value, b.hash[i].value)) {
          return false;
        }
      }
      return true;
    case LsclValue::Kind::Plugin:
      return equal_plugins(*a.plugin, *b.plugin);
  }
  return false;
}

// A key as written: a String key with its quotes.
std::string key_text(const LsclHashKey& key) {
  // Keeping the quotes makes a, "a" and 'a' three different keys for the duplicate test.
  if (key.kind != LsclHashKey::Kind::String) return key.text;
  return key.quote + key.text + key.quote;
}

// A number text that is neither a decimal integer, an octal integer nor a decimal fraction.
bool invalid_number(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  const std::size_t point = rest.find('.');
  // With a point present only an empty fraction is an error: "1." is invalid, "1.5" is not.
  if (point != std::string_view::npos) return point + 1 == rest.size();
  // A leading zero means octal, so 017 passes and 08 fails; the size test lets a lone 0 through.
  if (rest.size() >= 2 && rest.front() == '0') {
    for (const char c : rest) {
      if (c < '0' || c > '7') return true;
    }
  }
  return false;
}

class Checker {
 public:
  // The text is held as a view and the conditions by reference, so both must outlive the Checker.
  Checker(std::string_view text, const LsclConditionMap& conditions, bool support_escapes)
      : text_(text), conditions_(conditions), support_escapes_(support_escapes) {}

  void config(const LsclConfig& config) {
    for (const LsclSection& section : config.sections) items(section.items, section.kind);
  }

 private:
  // Never returns, which is why the failing cases in condition() need no break.
  [[noreturn]] void fail(std::uint64_t position, std::string message) const {
    throw lscl_error_at(text_, position, std::move(message));
  }

  void items(const std::vector<LsclItem>& list, LsclSectionKind kind) {
    for (const LsclItem& item : list) {
      if (const auto* p = std::get_if<LsclPlugin>(&item.node)) {
        // The plugin's values are checked before its id, so a plugin with both a malformed number
        // and a repeated id reports the number.
        plugin(*p, &kind);
        id(*p);
        continue;
      }
      const LsclBranch& branch = std::get<LsclBranch>(item.node);
      for (const LsclClause& clause : branch.clauses) {
        // The map is keyed by where a condition starts. A clause without an entry there still has
        // its body checked.
        const auto found = conditions_.find(clause.condition_offset);
        if (found != conditions_.end()) condition(found->second);
        items(clause.body, kind);
      }
      if (branch.else_body) items(*branch.else_body, kind);
    }
  }

  // `kind` is null for a plugin written as a value.
  void plugin(const LsclPlugin& p, const LsclSectionKind* kind) {
    if (!p.name.empty() && (p.name.front() == '"' || p.name.front() == '\'')) {
      fail(p.position, "Couldn't find any plugin named " + p.name);
    }
    // Filters and plugins written as values skip this test, so a repeated codec passes there.
    if (kind != nullptr && *kind != LsclSectionKind::Filter) {
      std::vector<const LsclAttribute*> codecs;
      for (const LsclAttribute& a : p.attributes) {
        if (a.name == "codec") codecs.push_back(&a);
      }
      // Comparing each codec with the first is enough, since equality carries over: json, json,
      // plain fails at the third.
      for (std::size_t i = 1; i < codecs.size(); ++i) {
        if (!equal_values(codecs[0]->value, codecs[i]->value)) {
          // The error stands at the second codec, whichever one differs.
          fail(codecs[1]->position, "Multiple codec blocks found for the " +
                                        std::string(section_word(*kind)) + " plugin " + p.name);
        }
      }
    }
    for (const LsclAttribute& a : p.attributes) value(a.value, a.position);
  }

  // `position` is that of the enclosing attribute and is handed down unchanged, so a bad number
  // deep in an array or hash is reported at the attribute. A nested plugin goes back to its own
  // positions.
  void value(const LsclValue& v, std::uint64_t position) {
    switch (v.kind) {
      case LsclValue::Kind::Plugin:
        plugin(*v.plugin, nullptr);
        break;
      case LsclValue::Kind::Number:
        number(v.text, position);
        break;
      case LsclValue::Kind::Array:
        for (const LsclValue& element : v.array) value(element, position);
        break;
      case LsclValue::Kind::Hash: {
        // Each hash gets its own set, so a nested hash may reuse a key of the outer one.
        std::set<std::string, std::less<>> keys;
        for (const LsclHashEntry& entry : v.hash) {
          std::string key = key_text(entry.key);
          if (keys.contains(key)) {
            fail(position, "Duplicate keys found in your configuration: [" + key + "]");
          }
          keys.insert(std::move(key));
          if (entry.key.kind == LsclHashKey::Kind::Number) number(entry.key.text, position);
          value(entry.value, position);
        }
        break;
      }
      case LsclValue::Kind::Bareword:
      case LsclValue::Kind::String:
        break;
    }
  }

  void number(std::string_view text, std::uint64_t position) const {
    if (invalid_number(text)) fail(position, "invalid number " + std::string(text));
  }

  void operand_number(const LsclOperand& o) const {
    if (o.kind == LsclOperand::Kind::Number) number(o.number, o.offset);
  }

  void condition(const LsclCondition& c) {
    // Two operators mean at least three expressions in one chain: `a xor b` passes, while `a and b
    // xor c` and `a xor b xor c` both fail.
    if (c.operators.size() >= 2) {
      for (const std::string_view op : c.operators) {
        if (op == "xor" || op == "nand") {
          fail(c.start, "Unexpected operator " + std::string(op) +
                            ": xor and nand cannot be combined with another boolean operator "
                            "without parentheses");
        }
      }
    }
    for (const LsclExpression& e : c.expressions) {
      switch (e.kind) {
        case LsclExpression::Kind::Group:
        case LsclExpression::Kind::NotGroup:
          // A group has its own operator list, so `(a xor b) and c` passes: each chain holds one
          // operator.
          condition(*e.inner);
          break;
        case LsclExpression::Kind::NotSelector:
          break;
        case LsclExpression::Kind::Membership:
        case LsclExpression::Kind::Comparison:
          operand_number(e.left);
          operand_number(e.right);
          break;
        case LsclExpression::Kind::RegexMatch:
          // Only the left side is looked at, since `right` is not filled for a regex match.
          // Strings, numbers and selectors are accepted there.
          operand_number(e.left);
          switch (e.left.kind) {
            case LsclOperand::Kind::Array: fail(c.start, "Expected a selector, not an array");
            case LsclOperand::Kind::MethodCall:
              fail(c.start, "Expected a selector, not a method call");
            case LsclOperand::Kind::Regexp: fail(c.start, "Expected a selector, not a regexp");
            default: break;
          }
          break;
        case LsclExpression::Kind::Operand:
          operand_number(e.left);
          break;
      }
    }
  }

  // Plugins given one id, from a bareword, a number or a string, each id once.
  void id(const LsclPlugin& p) {
    const LsclAttribute* only = nullptr;
    for (const LsclAttribute& a : p.attributes) {
      if (a.name != "id") continue;
      // A plugin with two id attributes is left out of the test, and neither id is recorded.
      if (only != nullptr) return;
      only = &a;
    }
    if (only == nullptr) return;
    std::string text;
    switch (only->value.kind) {
      case LsclValue::Kind::Bareword:
      case LsclValue::Kind::Number:
        // Ids are compared as text, so a bare 5 and the string "5" count as the same id.
        text = only->value.text;
        break;
      case LsclValue::Kind::String:
        text = unescape_lscl_string(only->value.text, support_escapes_);
        break;
      default:
        return;
    }
    if (!ids_.insert(text).second) fail(p.position, "Config has duplicate Ids: " + text);
  }

  std::string_view text_;
  const LsclConditionMap& conditions_;
  bool support_escapes_;
  // Lives as long as the walk, so an input and an output with the same id collide too.
  std::set<std::string> ids_;
};

}  // namespace

// `text` must be the very text the tree was parsed from, because the positions in the errors count
// into it.
void check_lscl_config(const LsclConfig& config, std::string_view text,
                       const LsclConditionMap& conditions, bool support_escapes) {
  Checker(text, conditions, support_escapes).config(config);
}

}  // namespace hv::lscl
