// The PromQL parser.
#include "driver.hpp"
#include "hv/spec/promql.hpp"

// The result is dropped, so only a crash or an escaping exception fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)hv::spec::check_promql(hv::fuzz::text_of(data, size));
  return 0;
}
