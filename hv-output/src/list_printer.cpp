/*
 * Prints a list as a column table or as JSON, reading its source once and keeping at most a
 * bounded part of it in memory. For a table, the view turns each item into a row as it is read.
 * For JSON, each item becomes text in a spool, because the members that surround the items are
 * known only when the read returns. The outer object is then written with that text in the place
 * of its empty "items" array.
 */
#include "hv/cmd/output/list_printer.hpp"

#include <string_view>
#include <utility>

#include "hv/cmd/output/output_blocks.hpp"
#include "hv/core/json_pieces.hpp"
#include "hv/cmd/output/spool.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

// The pretty JSON text of a list's items as they stand inside {"items": [...]}, each after its
// separator, kept in a spool a block at a time.
class ItemTexts {
 public:
  void add(const Json& item) {
    // Both tests are needed: once keep() has moved a block out, the block is empty again although
    // items came before.
    block_ += spool_.empty() && block_.empty() ? "\n    " : ",\n    ";
    hv::core::write_pretty_json(item, 2, [&](std::string_view piece) {
      block_.append(piece);
      // A block can be moved out in the middle of an item, so a spool record here is a piece of
      // text, not an item.
      if (block_.size() >= detail::OutputBlocks::kBlockBytes) keep();
    });
  }
  bool empty() const { return spool_.empty() && block_.empty(); }
  // Hands the text back in order. Call once, after the last add().
  void each(const std::function<void(std::string_view)>& piece) {
    // The last block, seldom full, is still outside the spool at this point.
    keep();
    spool_.each(piece);
  }

 private:
  void keep() {
    if (!block_.empty()) spool_.add(block_);
    block_.clear();
  }

  Spool spool_;
  std::string block_;
};

// `rest` with the items where its "items" array stands (an empty array there stands for them).
void print_with_items(const CommandContext& ctx, const Json& rest, ItemTexts& items) {
  // ListSource::read gives back the whole answer when it holds no "items" array, so it is printed
  // as it stands.
  if (!hv::core::json_member(rest, "items").is_array()) return ctx.print_json(rest);
  detail::OutputBlocks out(ctx, &CommandContext::print_json_text);
  const auto write = [&](std::string_view piece) { out.add(piece); };
  out.add("{");
  bool first = true;
  for (const auto& [key, value] : rest.items()) {
    out.add(first ? "\n  " : ",\n  ");
    first = false;
    out.add(hv::core::json_string_text(key));
    out.add(": ");
    if (key != "items") {
      hv::core::write_pretty_json(value, 1, write);
    } else if (items.empty()) {
      out.add("[]");
    } else {
      out.add("[");
      items.each(write);
      out.add("\n  ]");
    }
  }
  out.add("\n}\n");
  out.flush();
}

}  // namespace

ListView ListView::of_columns(std::span<const ColumnSpec> columns) {
  ListView view;
  view.members.emplace();
  for (const ColumnSpec& column : columns) {
    view.headers.emplace_back(column.header);
    view.members->add(field_member(column.field));
  }
  // The span is copied, not the columns: their array must outlive the view. The lambda is mutable
  // because it reuses the row's storage from item to item.
  view.rows = [columns, row = std::vector<std::string>()](const Json& item, Table& table) mutable {
    add_item_row(table, item, columns, row);
  };
  return view;
}

ListView ListView::of_rows(std::vector<std::string> headers, std::function<std::vector<std::string>(const Json&)> row) {
  // What the row function reads of an item is unknown here, so no member filter is set and items
  // are asked for whole.
  return ListView{std::move(headers), [row = std::move(row)](const Json& item, Table& table) { table.add_row(row(item)); },
                  std::nullopt};
}

ListView ListView::of_rows(std::vector<std::string> headers, std::function<std::vector<std::string>(const Json&)> row,
                           std::vector<std::string> members) {
  ListView view = of_rows(std::move(headers), std::move(row));
  view.members.emplace(std::move(members));
  return view;
}

Table list_table(const ListSource& list, const ListView& view) {
  Table table(view.headers);
  list.read([&](const Json& item) { view.rows(item, table); }, view.members ? &*view.members : nullptr);
  return table;
}

void print_list(const CommandContext& ctx, const ListSource& list, const ListView& view) {
  if (ctx.json) return print_list_json(ctx, list);
  list_table(list, view).print(ctx);
}

void print_list_json(const CommandContext& ctx, const ListSource& list) {
  ItemTexts items;
  // No filter is passed, since JSON output shows every member.
  const Json rest = list.read([&](const Json& item) { items.add(item); });
  print_with_items(ctx, rest, items);
}

}  // namespace hv::cmd
