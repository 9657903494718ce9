// The Alloy parser: statements (attributes and blocks) by recursive descent, expressions by
// precedence climbing. Literal values are folded into the tree; every other attribute value
// is kept as its verbatim source text with the references it holds. Line comments are given
// to the blocks that follow them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The statements of a text one at a time, for a reader that need not hold the whole tree:
// each call parses one more statement, whole, and the errors met are those of parse_alloy, in
// its order, as far as the text has been read. The text must outlive the reader.
class AlloyStatementReader {
 public:
  // Whether the statements of a block (given with its comments, name and label, its body
  // still empty) are read one by one rather than with the block.
  using Enter = std::function<bool(const AlloyBlock&)>;

  explicit AlloyStatementReader(std::string_view text);
  ~AlloyStatementReader();
  AlloyStatementReader(const AlloyStatementReader&) = delete;
  AlloyStatementReader& operator=(const AlloyStatementReader&) = delete;

  // The line comments before the first statement (AlloyDocument::comments).
  const std::vector<std::string>& comments() const;

  // The next statement of the body being read, or none at its end: the end of the text, or
  // the closing brace of a block entered, after which the body around it goes on. A block
  // that `enter` accepts comes with an empty body, and the statements of its body next.
  std::optional<AlloyStatement> next(const Enter& enter = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How a token is named after "got" in messages: punctuation in double quotes, else by its kind
// alone ("an identifier", "a string", "a number", "end of file"), never by its text: after a
// stray quote the next token is the rest of a value, a password's as well as any.
std::string describe_alloy_token(const AlloyToken& token);

}  // namespace hv::alloy
