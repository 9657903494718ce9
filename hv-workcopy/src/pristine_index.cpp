/*
 * Loads the base's record, then judges the pristine files by it or by a whole-tree look.
 */
#include "pristine_index.hpp"

namespace hv::cmd {

PristineIndex::PristineIndex(const std::optional<WorkingCopy>& wc, Look look) {
  if (!wc) return;
  base_.emplace(*wc);
  check_ = look == Look::WholeTree ? check_pristine_tree(*wc, *base_) : recorded_pristine_check(*base_);
}

}  // namespace hv::cmd
