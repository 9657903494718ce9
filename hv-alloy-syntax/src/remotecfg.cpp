/*
 * Parses a configuration and returns the token of its first top-level remotecfg block that has one
 * as a string literal, with the url beside it; a syntax error gives no result.
 */
#include "hv/alloy/remotecfg.hpp"

#include "hv/alloy/parser.hpp"
#include "hv/alloy/queries.hpp"

namespace hv::alloy {

std::optional<RemotecfgToken> remotecfg_bearer_token(std::string_view text) {
  AlloyDocument document;
  try {
    document = parse_alloy(text);
  } catch (const AlloySyntaxError&) {
    return std::nullopt;
  }
  for (const AlloyBlock* block : alloy_body_blocks(document.body)) {
    if (alloy_block_name(*block) != "remotecfg") continue;
    const AlloyExpr* token = find_alloy_attribute(*block, "bearer_token");
    if (token == nullptr || token->kind != AlloyExpr::Kind::String) continue;
    RemotecfgToken out{token->text, std::nullopt};
    const AlloyExpr* url = find_alloy_attribute(*block, "url");
    // A url that is missing or not a string literal leaves out.url empty, and the token is still
    // returned.
    if (url != nullptr && url->kind == AlloyExpr::Kind::String) out.url = url->text;
    return out;
  }
  return std::nullopt;
}

}  // namespace hv::alloy
