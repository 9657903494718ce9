// The Alloy parser: statements (attributes and blocks) by recursive descent, expressions by
// precedence climbing. Literal values are folded into the tree; every other attribute value
// is kept as its verbatim source text with the references it holds. Line comments are given
// to the blocks that follow them.
#pragma once

#include <string>
#include <string_view>

#include "hv/alloy/lexer.hpp"
#include "hv/alloy/syntax.hpp"

namespace hv::alloy {

// The whole tree of `text`, or the first AlloySyntaxError (lexer errors pass through). Input
// nesting deeper than kAlloyMaxDepth levels is refused at the token that opens the level
// too many.
//
// A line comment inside the source text of a value kept raw stays in that text only; it is
// not given to the next block as well (which would repeat it when the tree is written).
AlloyDocument parse_alloy(std::string_view text);

// How a token is named after "got" in messages: an identifier or punctuation in double
// quotes, "a string", a number's text, "end of file".
std::string describe_alloy_token(const AlloyToken& token);

}  // namespace hv::alloy
