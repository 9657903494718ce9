/*
 * Names the sets of rules a write can follow. Each function starts from a default WriteRules,
 * changes just the fields its kind of file needs and wraps the result, so a field it leaves alone
 * keeps that struct's default.
 */
#include "hv/core/write_options.hpp"

namespace hv::core {

WriteOptions WriteOptions::user_file(IfThere there) {
  detail::WriteRules rules;
  rules.no_replace = there == IfThere::Refuse;
  return WriteOptions(rules);
}

WriteOptions WriteOptions::credential(unsigned bits, IfThere there, std::optional<gid_t> group) {
  detail::WriteRules rules;
  rules.no_replace = there == IfThere::Refuse;
  rules.mode = bits;
  rules.group = group;
  rules.folders = FolderMode::Private;
  return WriteOptions(rules);
}

// Takes no IfThere, so no_replace keeps its default here, as in shared_setting().
WriteOptions WriteOptions::configuration() {
  detail::WriteRules rules;
  rules.mode = 0600;
  rules.folders = FolderMode::Private;
  rules.through_link = true;
  rules.keep_ids = true;
  rules.ids_of_nearest_folder = true;
  return WriteOptions(rules);
}

WriteOptions WriteOptions::shared_setting(unsigned bits) {
  detail::WriteRules rules;
  rules.mode = bits;
  rules.keep_owner = true;
  return WriteOptions(rules);
}

WriteOptions WriteOptions::private_cache(IfThere there) {
  detail::WriteRules rules;
  rules.no_replace = there == IfThere::Refuse;
  rules.mode = 0600;
  rules.folders = FolderMode::Private;
  return WriteOptions(rules);
}

}  // namespace hv::core
