/*
 * Decides whether a JSON value is a search query of Elasticsearch or OpenSearch from the name it
 * is stored under and from its top-level keys, each of which must be a known clause.
 */
#include "hv/spec/search_query.hpp"

#include <algorithm>
#include <array>

namespace hv::spec {

namespace {

// The clauses a query begins with in the query language of Elasticsearch and OpenSearch: the
// compound, full-text, term-level, joining, geo, span and specialised queries.
constexpr std::array<std::string_view, 47> kQueryClauses = {
    "bool",           "boosting",         "combined_fields", "constant_score",  "dis_max",
    "distance_feature", "exists",         "function_score",  "fuzzy",           "geo_bounding_box",
    "geo_distance",   "geo_polygon",      "geo_shape",       "has_child",       "has_parent",
    "ids",            "intervals",        "knn",             "match",           "match_all",
    "match_bool_prefix", "match_none",    "match_phrase",    "match_phrase_prefix", "more_like_this",
    "multi_match",    "nested",           "parent_id",       "percolate",       "pinned",
    "prefix",         "query_string",     "range",           "rank_feature",    "regexp",
    "script",         "script_score",     "semantic",        "shape",           "simple_query_string",
    "span_near",      "span_term",        "sparse_vector",   "term",            "terms",
    "terms_set",      "wildcard",
};

bool is_query_clause(std::string_view key) {
  return std::find(kQueryClauses.begin(), kQueryClauses.end(), key) != kQueryClauses.end();
}

}  // namespace

bool is_search_query(std::string_view name, const core::Json& value) {
  if (name != "query" && name != "post_filter") return false;
  // An empty object has to be refused here, because the loop below would accept it without having
  // looked at a key.
  if (!value.is_object() || value.empty()) return false;
  // One unknown key refuses the whole object: with match and size side by side the answer is
  // false, as size is no clause. What the clauses contain is not looked at.
  for (const auto& [key, clause] : value.items()) {
    if (!is_query_clause(key)) return false;
  }
  return true;
}

}  // namespace hv::spec
