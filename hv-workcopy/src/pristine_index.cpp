#include "pristine_index.hpp"

namespace hv::cmd {

PristineIndex::PristineIndex(const std::optional<WorkingCopy>& wc) {
  if (!wc) return;
  base_.emplace(*wc);
  check_ = check_pristine_tree(*wc, *base_);
}

}  // namespace hv::cmd
