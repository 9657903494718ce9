// A search query given to Elasticsearch or OpenSearch in a request body (an input's request,
// a query given as text): what it holds is the user's data, the names of the fields searched
// and the terms looked for, never a credential, whatever they are called (a term on a field
// named "token", a match on "password").
#pragma once

#include <string_view>

#include "hv/core/json.hpp"

namespace hv::spec {

// Whether the member `name` of a request body holding `value` is a search query: `query` or
// `post_filter` whose value is a table of query clauses and nothing else ("bool", "term",
// "terms", "match", "match_all", "range", "exists", "query_string", … as the query language
// names them), such as {"query": {"term": {"token": "abc"}}}.
bool is_search_query(std::string_view name, const core::Json& value);

}  // namespace hv::spec
