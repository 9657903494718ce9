// The bodies of Test, TestModule and Monitor documents and the browser and desktop options
// of a test. Including this header also declares the Suite and Environment bodies, so it
// gives the body types of all five test kinds. Every text that may come from a test
// parameter is a StringOrParam; every other text is kept as written (the validator checks
// durations, URLs, schemes and the like).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/selector.hpp"
#include "hv/spec/browser_types.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"
#include "hv/spec/test_values.hpp"
#include "hv/spec/types/environment.hpp"
#include "hv/spec/types/suite_types.hpp"
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

// A cookie given to the browser before the start. `secure` has three states: absent (the
// resolution decides by the start URL), true and false.
struct TestCookie {
  std::string name;
  StringOrParam value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  bool http_only = false;
  std::optional<std::string> same_site;  // Strict, Lax or None (checked by the validator)
};
HV_SPEC_STRUCT_DECL(TestCookie);

// HTTP authentication of the browser. `password` names an entry of the test's secrets.
struct TestHttpAuth {
  StringOrParam user;
  std::string password;
  std::vector<std::string> hosts;
};
HV_SPEC_STRUCT_DECL(TestHttpAuth);

struct TestBrowser {
  StringOrParam start_url;
  std::vector<StringOrParam> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<StringOrParam> locale;
  std::optional<StringOrParam> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<TestCookie> cookies;
  std::optional<TestHttpAuth> http_auth;
};
HV_SPEC_STRUCT_DECL(TestBrowser);

struct TestDesktop {
  StringOrParam app;
  std::vector<StringOrParam> args;
  std::vector<StringOrParam> allow_hosts;
};
HV_SPEC_STRUCT_DECL(TestDesktop);

// The body of a Test document. A test is a browser test or a desktop test; the reader
// accepts both or neither and leaves that to the validator.
struct Test {
  std::string timeout;  // a duration text
  std::optional<core::Selector> selector;
  std::vector<std::string> environments;  // environment name patterns
  std::optional<TestBrowser> browser;
  std::optional<TestDesktop> desktop;
  Evidence evidence = Evidence::Failure;
  std::map<std::string, TestSecret> secrets;
  std::map<std::string, Param> params;
  std::vector<std::string> imports;
  std::string script;
  std::map<std::string, TestFile> files;  // file name to content
};
HV_SPEC_STRUCT_DECL(Test);

// The body of a TestModule document: one script that tests import.
struct TestModule {
  std::string script;
};
HV_SPEC_STRUCT_DECL(TestModule);

// The body of a Monitor document: a Test run by the selected runners on an interval.
struct Monitor {
  std::string test;
  std::string interval;  // a duration text
  core::Selector selector;
  std::optional<std::string> timeout;
  std::optional<std::string> environment;
  JsonMap params;  // parameter name to value, kept as read
};
HV_SPEC_STRUCT_DECL(Monitor);

// The body entries of the kinds Test, TestModule and Monitor (throw PathError), and their
// writers.
inline Test deserialize_tracked_test(Json value) { return deserialize_tracked<Test>(std::move(value)); }
inline TestModule deserialize_tracked_test_module(Json value) {
  return deserialize_tracked<TestModule>(std::move(value));
}
inline Monitor deserialize_tracked_monitor(Json value) {
  return deserialize_tracked<Monitor>(std::move(value));
}
inline Json serialize_test(const Test& test) { return serialize_value(test); }
inline Json serialize_test_module(const TestModule& module) { return serialize_value(module); }
inline Json serialize_monitor(const Monitor& monitor) { return serialize_value(monitor); }

}  // namespace hv::spec
