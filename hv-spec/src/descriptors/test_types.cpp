// The descriptors of the types declared in hv/spec/types/test_types.hpp.
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// Ties tests, their browser or desktop setup, shared script modules and monitors to JSON keys. A
// test needs a timeout and a script; browser and desktop are both optional, so this table does not
// force a choice between them. allowHosts differs by surface: the browser form writes it even when
// empty, which keeps an empty list visible, while the desktop form drops it. In a cookie, secure
// is optional but httpOnly has a default, so a missing key is handled differently for the two. A
// monitor refers to a test and must bring its own interval and selector, with timeout, environment
// and params open to be set or left out.
HV_SPEC_STRUCT_DEF(TestCookie,
    req("name", &TestCookie::name),
    req("value", &TestCookie::value),
    opt("domain", &TestCookie::domain),
    opt("path", &TestCookie::path),
    opt("secure", &TestCookie::secure),
    def("httpOnly", &TestCookie::http_only).omit_default(),
    opt("sameSite", &TestCookie::same_site))

HV_SPEC_STRUCT_DEF(TestHttpAuth,
    req("user", &TestHttpAuth::user),
    req("password", &TestHttpAuth::password),
    def("hosts", &TestHttpAuth::hosts).omit_default())

HV_SPEC_STRUCT_DEF(TestBrowser,
    req("startUrl", &TestBrowser::start_url),
    def("allowHosts", &TestBrowser::allow_hosts),  // written also when empty
    opt("viewport", &TestBrowser::viewport),
    opt("locale", &TestBrowser::locale),
    opt("timezone", &TestBrowser::timezone),
    opt("colorScheme", &TestBrowser::color_scheme),
    def("permissions", &TestBrowser::permissions).omit_default(),
    opt("geolocation", &TestBrowser::geolocation),
    def("cookies", &TestBrowser::cookies).omit_default(),
    opt("httpAuth", &TestBrowser::http_auth))

HV_SPEC_STRUCT_DEF(TestDesktop,
    req("app", &TestDesktop::app),
    def("args", &TestDesktop::args).omit_default(),
    def("allowHosts", &TestDesktop::allow_hosts).omit_default())

HV_SPEC_STRUCT_DEF(Test,
    req("timeout", &Test::timeout),
    opt("selector", &Test::selector),
    def("environments", &Test::environments).omit_default(),
    opt("browser", &Test::browser),
    opt("desktop", &Test::desktop),
    def("evidence", &Test::evidence),  // written also when it is failure
    def("secrets", &Test::secrets).omit_default(),
    def("params", &Test::params).omit_default(),
    def("imports", &Test::imports).omit_default(),
    req("script", &Test::script),
    def("files", &Test::files).omit_default())

HV_SPEC_STRUCT_DEF(TestModule, req("script", &TestModule::script))

HV_SPEC_STRUCT_DEF(Monitor,
    req("test", &Monitor::test),
    req("interval", &Monitor::interval),
    req("selector", &Monitor::selector),
    opt("timeout", &Monitor::timeout),
    opt("environment", &Monitor::environment),
    def("params", &Monitor::params).omit_default())

}  // namespace hv::spec
