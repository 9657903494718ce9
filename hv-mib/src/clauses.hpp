// The clauses of a definition (SYNTAX, MAX-ACCESS, UNITS, INDEX, DESCRIPTION, ...) read from
// the tokens between its macro name and "::=".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan.hpp"

namespace hv::mib {

// The value of the first clause with `keyword`: the tokens after it up to the next clause
// keyword outside parentheses and braces. None when the keyword does not occur.
std::optional<std::span<const MibToken>> clause_value(std::span<const MibToken> clauses,
                                                      std::string_view keyword);

// The words of an INDEX or AUGMENTS value in order, without IMPLIED.
std::vector<std::string_view> index_words(std::span<const MibToken> tokens);

// A SYNTAX value on one line: INTEGER { up(1), down(2) }, OCTET STRING (SIZE (0..255)).
std::string syntax_text(std::span<const MibToken> tokens);

}  // namespace hv::mib
