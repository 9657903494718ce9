// The descriptors of the types declared in hv/spec/types/suite_types.hpp.
#include "hv/spec/types/suite_types.hpp"

namespace hv::spec {

// Maps suites, their case rows and their notification targets to JSON keys. Suite itself has no
// required key, so this table alone does not demand tests or testSelector. Entries in the nested
// lists are stricter: a case row needs a name, and a notification needs a kind and a url. The
// defaulted keys all carry omit_default, so a suite is written back without the settings it left
// alone.
HV_SPEC_STRUCT_DEF(SuiteCaseRow,
    req("name", &SuiteCaseRow::name),
    def("params", &SuiteCaseRow::params).omit_default())

HV_SPEC_STRUCT_DEF(SuiteNotify,
    req("kind", &SuiteNotify::kind),
    req("url", &SuiteNotify::url),
    def("on", &SuiteNotify::on).omit_default(),
    opt("secretRef", &SuiteNotify::secret_ref),
    opt("repo", &SuiteNotify::repo),
    opt("context", &SuiteNotify::context))

HV_SPEC_STRUCT_DEF(Suite,
    def("tests", &Suite::tests).omit_default(),
    opt("testSelector", &Suite::test_selector),
    opt("setup", &Suite::setup),
    opt("teardown", &Suite::teardown),
    opt("selector", &Suite::selector),
    opt("environment", &Suite::environment),
    def("params", &Suite::params).omit_default(),
    def("matrix", &Suite::matrix).omit_default(),
    def("matrixExclude", &Suite::matrix_exclude).omit_default(),
    def("cases", &Suite::cases).omit_default(),
    def("quarantine", &Suite::quarantine).omit_default(),
    def("retries", &Suite::retries).omit_default(),
    opt("maxParallel", &Suite::max_parallel),
    def("failFast", &Suite::fail_fast).omit_default(),
    opt("schedule", &Suite::schedule),
    opt("timezone", &Suite::timezone),
    def("notify", &Suite::notify).omit_default())

}  // namespace hv::spec
