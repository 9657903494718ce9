// The rules of a browser test: its start URL and allowed hosts, then the browser options
// (viewport, locale, time zone, colour scheme, permissions, geolocation, cookies and HTTP
// authentication). Plain texts are checked here; a parameter reference is checked only for
// the parameter it names and the shape of its format, since its value is known only when
// the test runs. Findings are appended to `out` in rule order; none stops the others.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// The start URL and allowHosts rules of `browser` (the browser section of `test`), then
// check_browser_options with the test's secrets and parameters.
void check_browser_test(std::string_view file, const Test& test, const TestBrowser& browser,
                        std::vector<core::Diagnostic>& out);

// The option rules. `params` carries the file and the check every parameter reference found
// in the options goes through (normally check_test_param_ref on the test).
void check_browser_options(std::string_view file,
                           const std::map<std::string, TestSecret>& secrets,
                           const TestBrowser& browser, const BrowserCheckContext& params,
                           std::vector<core::Diagnostic>& out);

// At most 4,096 bytes, each a cookie octet (no space, double quote, comma, semicolon,
// backslash, control or non-ASCII byte). The empty text passes.
bool is_cookie_value(std::string_view text);

}  // namespace hv::spec
