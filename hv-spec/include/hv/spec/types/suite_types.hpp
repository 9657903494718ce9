// The body of a Suite document: which tests run together, with which parameters, how often
// they are retried and in parallel, on which schedule, and where the results are reported.
// Every field has a default, so an empty table is a complete Suite.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"

namespace hv::spec {

// One explicit case of a suite with its own parameter values.
struct SuiteCaseRow {
  std::string name;
  JsonMap params;
};
HV_SPEC_STRUCT_DECL(SuiteCaseRow);

// Where a suite's results are reported. `on` holds run results as plain texts.
struct SuiteNotify {
  SuiteNotifyKind kind = SuiteNotifyKind::Webhook;
  std::string url;
  std::vector<std::string> on;
  std::optional<std::string> secret_ref;
  std::optional<std::string> repo;
  std::optional<std::string> context;
};
HV_SPEC_STRUCT_DECL(SuiteNotify);

struct Suite {
  std::vector<std::string> tests;  // test names; "*" stands for any run of characters
  std::optional<core::Selector> test_selector;
  std::optional<std::string> setup;
  std::optional<std::string> teardown;
  std::optional<core::Selector> selector;
  std::optional<std::string> environment;
  JsonMap params;
  std::map<std::string, std::vector<Json>> matrix;  // parameter name to the values it takes
  std::vector<JsonMap> matrix_exclude;
  std::vector<SuiteCaseRow> cases;
  std::vector<std::string> quarantine;
  std::uint32_t retries = 0;
  std::optional<std::uint32_t> max_parallel;
  bool fail_fast = false;
  std::optional<std::string> schedule;  // five-field cron text
  std::optional<std::string> timezone;
  std::vector<SuiteNotify> notify;
};
HV_SPEC_STRUCT_DECL(Suite);

// The body entry of kind Suite (throws PathError), and the writers.
inline Suite deserialize_tracked_suite(Json value) { return deserialize_tracked<Suite>(std::move(value)); }
inline Json serialize_suite(const Suite& suite) { return serialize_value(suite); }
inline Json serialize_suite_notify(const SuiteNotify& notify) { return serialize_value(notify); }
inline Json serialize_suite_case_row(const SuiteCaseRow& row) { return serialize_value(row); }

}  // namespace hv::spec
