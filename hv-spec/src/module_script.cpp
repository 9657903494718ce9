/*
 * Treats a test as a module if it lists imports, its script imports something, or scanning fails.
 */
#include "hv/spec/module_script.hpp"

#include "hv/spec/js_scan.hpp"

namespace hv::spec {

bool is_module_script(const Test& test) {
  if (!test.imports.empty()) return true;
  const JsScanResult result = scan_js_module(test.script);
  if (!result.ok()) return true;
  return !result.scan.imports.empty();
}

}  // namespace hv::spec
