// The items of a list as a printer takes them: an answer already read, or a list read as the
// printer goes (hv-api's all_pages: each page's items handed over as the page is read, the page
// freed before the next one is asked for). A printer keeps of each item only what it prints,
// and a table printer asks the source for no more of each item than the members it reads.
#pragma once

#include <functional>

#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"

namespace hv::cmd {

class ListSource {
 public:
  using Item = std::function<void(const hv::core::Json& item)>;
  // Hands each item to its argument, in order, and returns the rest of the answer (as read()).
  using Reader = std::function<hv::core::Json(const Item& item)>;
  // The same, where each item handed over need hold no more than the members `members` keeps
  // (none: whole items); a reader that reads the items from text builds no other member.
  using KeepingReader = std::function<hv::core::Json(const Item& item, const hv::core::MemberFilter* members)>;

  // An answer already read; it must outlive the source. (Not explicit: a printer takes an
  // answer as it is.)
  ListSource(const hv::core::Json& answer) : answer_(&answer) {}  // NOLINT(google-explicit-constructor)
  explicit ListSource(Reader reader);
  explicit ListSource(KeepingReader reader) : reader_(std::move(reader)) {}

  // Hands each element of the answer's "items" array to `item`, in order, and returns the rest
  // of the answer: the answer with that array emptied. An answer that is no object, or whose
  // "items" is no array, is returned as it is and hands over no item. Throws what reading the
  // list throws; a list that fails part way has handed over some items, which the printer
  // drops, printing none of them.
  // With `members`, an item may hold no more than the members it keeps (a printer that reads
  // no other member says so); the rest of the answer is whole.
  hv::core::Json read(const Item& item, const hv::core::MemberFilter* members = nullptr) const;

  // The list with `change` applied to each item and to the rest of the answer. (`change` and
  // `keep` may read any member: the items they take are whole.)
  ListSource mapped(std::function<hv::core::Json(hv::core::Json)> change) const;
  // The list with only the items that `keep` holds true for.
  ListSource filtered(std::function<bool(const hv::core::Json&)> keep) const;

 private:
  const hv::core::Json* answer_ = nullptr;
  KeepingReader reader_;
};

}  // namespace hv::cmd
