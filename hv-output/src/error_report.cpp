/*
 * Turns an error into one or two escaped lines: its full message and, where it carries one, its
 * hint.
 */
#include "hv/cmd/output/error_report.hpp"

#include "hv/cmd/output/table.hpp"

namespace hv::cmd {

std::string error_report_text(const hv::Error& error) {
  std::string out;
  append_line(out, "error: " + error.full());
  if (const auto* hinted = error.find<ErrorWithHint>()) append_line(out, hinted->hint());
  return out;
}

}  // namespace hv::cmd
