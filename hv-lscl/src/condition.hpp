// The parsed structure of branch conditions, which only the parser and the checks use; the
// tree keeps each condition as its source text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hv/lscl/config.hpp"

namespace hv::lscl {

struct LsclOperand {
  enum class Kind { String, Number, Selector, Array, MethodCall, Regexp };
  Kind kind = Kind::String;
  std::string number;          // Number: its text
  std::uint64_t offset = 0;    // Number: where its first byte is
};

struct LsclCondition;

struct LsclExpression {
  enum class Kind { Group, NotGroup, NotSelector, Membership, Comparison, RegexMatch, Operand };
  Kind kind = Kind::Operand;
  std::unique_ptr<LsclCondition> inner;  // Group, NotGroup
  LsclOperand left;                      // Membership, Comparison, RegexMatch, Operand
  LsclOperand right;                     // Membership, Comparison
};

// A flat chain of expressions joined by and, or, xor and nand, without precedence.
struct LsclCondition {
  std::vector<LsclExpression> expressions;
  std::vector<std::string_view> operators;  // one fewer than expressions
  std::uint64_t start = 0;                  // where the first expression begins
};

// The condition of every clause read completely, by its start offset.
using LsclConditionMap = std::map<std::uint64_t, LsclCondition>;

// The checks of a tree the grammar has read to its end; throws the first failure as an
// LsclParseError.
void check_lscl_config(const LsclConfig& config, std::string_view text,
                       const LsclConditionMap& conditions, bool support_escapes);

}  // namespace hv::lscl
