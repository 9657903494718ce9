// Reading answer members for the printers: every member is optional, and a missing or
// mistyped one gives a fixed fallback, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::output_detail {

using hv::core::Json;

// The member `key` of `value`, or null when `value` is no object or lacks it.
inline const Json& member(const Json& value, std::string_view key) { return hv::core::json_member(value, key); }

// The member's text when it is a string (control characters escaped), else "".
inline std::string string_of(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_string() ? display_text(m.get_ref<const std::string&>()) : std::string();
}

// The string itself when it is one (escaped), else "".
inline std::string string_text(const Json& value) {
  return value.is_string() ? display_text(value.get_ref<const std::string&>()) : std::string();
}

// The compact JSON text of the member ("null" when missing), with the C1 controls that the
// JSON writer leaves in strings escaped for the terminal.
inline std::string json_text_of(const Json& value, std::string_view key) {
  return display_text(hv::core::to_compact_json(member(value, key)));
}

// The member as a signed 64-bit integer when it is a JSON integer that fits.
inline std::optional<std::int64_t> integer_of(const Json& value, std::string_view key) {
  return hv::core::json_int64(member(value, key));
}

// A count that enables a section: a JSON integer above 0.
inline std::optional<std::uint64_t> positive_count_of(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (m.is_number_unsigned() && m.get<std::uint64_t>() > 0) return m.get<std::uint64_t>();
  if (m.is_number_integer() && m.get<std::int64_t>() > 0) {
    return static_cast<std::uint64_t>(m.get<std::int64_t>());
  }
  return std::nullopt;
}

// A copy of `row` with `derive` applied (a null row counts as an empty object, a row of any
// other type is left as it is).
template <class Derive>
Json derived_row(const Json& row, Derive&& derive) {
  Json copy = row.is_null() ? Json::object() : row;
  if (copy.is_object()) derive(copy);
  return copy;
}

// A copy of the array with derived_row applied to each element; null when `rows` is no array.
template <class Derive>
Json derived_rows(const Json& rows, Derive&& derive) {
  if (!rows.is_array()) return nullptr;
  Json copy = Json::array();
  for (const Json& row : rows) copy.push_back(derived_row(row, derive));
  return copy;
}

// The view of a list by `columns`, each item shown as derived_row makes it. `derive_reads`: the
// members `derive` reads beyond the columns' (an item is then built of those and the columns'
// only); none: the items stay whole.
template <class Derive>
ListView derived_columns_view(std::span<const ColumnSpec> columns, Derive derive,
                              std::optional<std::vector<std::string>> derive_reads = std::nullopt) {
  ListView view = ListView::of_columns(columns);
  view.rows = [rows = std::move(view.rows), derive](const Json& item, Table& table) {
    rows(derived_row(item, derive), table);
  };
  if (!derive_reads) {
    view.members.reset();
  } else {
    for (const std::string& name : *derive_reads) view.members->add(name);
  }
  return view;
}

// JSON mode prints the answer; text mode prints what `render` builds: a text, or a Table,
// which is written a block of lines at a time.
template <class Render>
void print_answer(const CommandContext& ctx, const Json& answer, Render&& render) {
  if (ctx.json) {
    ctx.print_json(answer);
  } else if constexpr (std::is_same_v<std::decay_t<decltype(render())>, Table>) {
    render().print(ctx);
  } else {
    ctx.print(render());
  }
}

}  // namespace hv::cmd::output_detail
