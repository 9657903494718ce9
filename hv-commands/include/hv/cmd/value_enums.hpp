// Value enums of the command line: closed sets of fixed words, matched exactly and
// case-sensitively, in declaration order (the order of help texts and error lists).
//
// Each enum has a ValueEnumTraits specialisation with its words; the enumerators are
// declared in the same order, so a value is the index of its word.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/cli.hpp"
#include "hv/core/error.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

enum class OutputFormat { Table, Json };
enum class EnrollAgentKind { Telegraf, Vector, Logstash, Alloy, HalvornAgent };
enum class EnrollFormat { Env, Plist };
enum class ReviewDecision { Approve, Reject, Comment };

template <class E>
struct ValueEnumTraits;

template <>
struct ValueEnumTraits<OutputFormat> {
  static constexpr std::array<std::string_view, 2> words{"table", "json"};
};
template <>
struct ValueEnumTraits<EnrollAgentKind> {
  static constexpr std::array<std::string_view, 5> words{"telegraf", "vector", "logstash", "alloy", "halvorn-agent"};
};
template <>
struct ValueEnumTraits<EnrollFormat> {
  static constexpr std::array<std::string_view, 2> words{"env", "plist"};
};
template <>
struct ValueEnumTraits<ReviewDecision> {
  static constexpr std::array<std::string_view, 3> words{"approve", "reject", "comment"};
};

// The words of the agent kinds on the command line, in their order (the AgentKind type
// itself lives with the core vocabulary).
inline constexpr std::array<std::string_view, 6> kAgentKindWords{"telegraf",  "elastic-agent", "halvorn-agent",
                                                                 "vector",    "logstash",      "alloy"};
// In the order of the AgentKind values.
template <>
struct ValueEnumTraits<hv::core::AgentKind> {
  static constexpr const auto& words = kAgentKindWords;
};

// The word of a value.
template <class E>
constexpr std::string_view word(E value) {
  return ValueEnumTraits<E>::words[static_cast<std::size_t>(value)];
}

// The value whose word equals `text` byte for byte.
template <class E>
constexpr std::optional<E> from_word(std::string_view text) {
  const auto& words = ValueEnumTraits<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Words as a possible-values list for an argument definition (Arg::values).
template <std::size_t N>
std::vector<std::string> words_list(const std::array<std::string_view, N>& words) {
  return std::vector<std::string>(words.begin(), words.end());
}
template <class E>
std::vector<std::string> possible_values() {
  return words_list(ValueEnumTraits<E>::words);
}

// Typed readers over a parse result. The parser has already checked the words, so a failure
// here means a definition without the possible values; it is a parse error all the same.
template <class E>
std::optional<E> optional_enum(const hv::core::cli::ParseResult& r, const std::string& id) {
  auto raw = r.get_one(id);
  if (!raw) return std::nullopt;
  if (auto v = from_word<E>(*raw)) return v;
  throw hv::core::cli::invalid_value(id, *raw, possible_values<E>());
}

template <class E>
E required_enum(const hv::core::cli::ParseResult& r, const std::string& id) {
  auto v = optional_enum<E>(r, id);
  if (!v) throw hv::core::cli::missing_argument(id);
  return *v;
}

// Every value of a repeatable or comma-separated argument, in command-line order.
template <class E>
std::vector<E> enum_values(const hv::core::cli::ParseResult& r, const std::string& id) {
  std::vector<E> out;
  for (const std::string& raw : r.get_many(id)) {
    auto v = from_word<E>(raw);
    if (!v) throw hv::core::cli::invalid_value(id, raw, possible_values<E>());
    out.push_back(*v);
  }
  return out;
}

}  // namespace hv::cmd
