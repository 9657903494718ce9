// Printing a list as it is read: the table keeps each item's rows, packed, and `-o json` each
// item's text, both spooled to a temporary file once they pass a few MiB (spool.hpp), so a list
// of any length costs a few MiB of memory and as much of the temporary folder as it prints.
// Nothing reaches standard output before the last item is read, so a list whose reading fails
// part way (a page refused, the temporary folder full) prints none of it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// How a list shows in text mode: the headers of its table and the rows each item adds.
struct ListView {
  std::vector<std::string> headers;
  std::function<void(const hv::core::Json& item, Table& table)> rows;
  // The members of an item `rows` reads, when it says: the list is asked for no others. None:
  // the whole item.
  std::optional<hv::core::MemberFilter> members;

  // One row per item, a cell per column as items_table makes it; it reads the columns' members
  // (a JSON pointer's first name).
  static ListView of_columns(std::span<const ColumnSpec> columns);
  // One row per item, the cells `row` makes of it: of the whole item, or of only `members`, the
  // members `row` reads (every name it looks up in the item itself).
  static ListView of_rows(std::vector<std::string> headers,
                          std::function<std::vector<std::string>(const hv::core::Json& item)> row);
  static ListView of_rows(std::vector<std::string> headers,
                          std::function<std::vector<std::string>(const hv::core::Json& item)> row,
                          std::vector<std::string> members);
};

// The table `view` makes of the list. Throws what reading the list throws, and the spool's
// hv::IoError when the rows cannot be kept (spool.hpp).
Table list_table(const ListSource& list, const ListView& view);

// JSON mode: print_list_json; text mode: list_table. Throws what reading the list throws
// (having printed nothing) and hv::IoError.
void print_list(const CommandContext& ctx, const ListSource& list, const ListView& view);

// The list as JSON: the rest of the answer (ListSource::read) with the items where its "items"
// stands, pretty, exactly as print_json prints the whole answer. Throws as print_list.
void print_list_json(const CommandContext& ctx, const ListSource& list);

}  // namespace hv::cmd
