/*
 * Hands a list's items one at a time to a callback and returns the rest of the answer, and derives
 * changed or filtered lists that read nothing until they are read themselves.
 */
#include "hv/cmd/output/list_source.hpp"

#include <utility>

namespace hv::cmd {

using hv::core::Json;

ListSource::ListSource(Reader reader)
    : reader_([reader = std::move(reader)](const Item& item, const hv::core::MemberFilter*) { return reader(item); }) {}

Json ListSource::read(const Item& item, const hv::core::MemberFilter* members) const {
  if (reader_) return reader_(item, members);
  const Json& items = hv::core::json_member(*answer_, "items");
  if (!items.is_array()) return *answer_;
  for (const Json& each : items) item(each);
  Json rest = Json::object();
  for (const auto& [key, value] : answer_->items()) {
    if (key != "items") rest[key] = value;
  }
  rest["items"] = Json::array();
  return rest;
}

ListSource ListSource::mapped(std::function<Json(Json)> change) const {
  return ListSource([inner = *this, change = std::move(change)](const Item& item) {
    // The change runs on each item and once more on the rest of the answer, so it must cope with
    // both. The inner read gets no member filter, as the change may need members that a view
    // leaves out.
    return change(inner.read([&](const Json& each) { item(change(each)); }));
  });
}

ListSource ListSource::filtered(std::function<bool(const Json&)> keep) const {
  return ListSource([inner = *this, keep = std::move(keep)](const Item& item) {
    return inner.read([&](const Json& each) {
      if (keep(each)) item(each);
    });
  });
}

}  // namespace hv::cmd
