/*
 * Checks the browser options of a test and adds a diagnostic for each broken rule, carrying on
 * after a failure so that one pass reports them together. check_browser_test covers the start URL
 * and the allowHosts entries, then builds a context that knows how to check parameter references
 * and calls check_browser_options for the rest. That function works out the start URL's security
 * and the allowed hosts once and shares them with the cookie and HTTP authentication checks. Host
 * checks are skipped when a parameter makes the list unknown.
 */
#include "hv/spec/validate/browser_options.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "hv/core/text.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/validate/findings.hpp"
#include "hv/spec/validation_helpers.hpp"

namespace hv::spec {
namespace {

using core::quoted;
using namespace std::string_view_literals;

constexpr std::size_t kMaxCookies = 50;
constexpr std::size_t kMaxCookieValueBytes = 4096;

// Three states are needed because the cookie checks treat the undecided case in opposite ways:
// sameSite "None" counts it as not secure, a name prefix gives it the benefit of the doubt.
enum class StartSecurity { Secure, Insecure, Undecided };

// Whether the start URL is https: undecided while it comes from a parameter.
StartSecurity start_security(const TestBrowser& browser) {
  const std::string* url = browser.start_url.text();
  if (url == nullptr) return StartSecurity::Undecided;
  // The comparison is case-sensitive, and any literal text without this exact prefix counts as
  // insecure.
  return url->starts_with("https://"sv) ? StartSecurity::Secure : StartSecurity::Insecure;
}

// The hosts a cookie domain or an HTTP authentication host must lie under: the host of every
// allowHosts entry, then the start URL's host. None as soon as any of them is a parameter
// reference, since the hosts are not known before the test runs.
std::optional<std::vector<std::string>> allow_list(const TestBrowser& browser) {
  const std::string* start = browser.start_url.text();
  if (start == nullptr) return std::nullopt;
  std::vector<std::string> hosts;
  for (const StringOrParam& entry : browser.allow_hosts) {
    const std::string* text = entry.text();
    // A partial list would wrongly report hosts that the parameter may turn out to allow, so one
    // unknown entry discards it all.
    if (text == nullptr) return std::nullopt;
    hosts.push_back(extract_url_host(*text));
  }
  hosts.push_back(extract_url_host(*start));
  return hosts;
}

// Accepts the token syntax of HTTP: visible ASCII without separators, and at least one character.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    // Plain char may be signed, so the cast makes bytes from 0x80 up compare as large values and
    // fail the upper bound.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return false;
    if ("()<>@,;:\\\"/[]?={}"sv.find(ch) != std::string_view::npos) return false;
  }
  return true;
}

// "clipboard-read" is left out on purpose of this list, as check_permissions answers it with a
// message of its own.
bool is_granted_permission(std::string_view permission) {
  return permission == "geolocation" || permission == "notifications" ||
         permission == "clipboard-write";
}

// Not a number fails every bound test.
bool within(double value, double low, double high) { return value >= low && value <= high; }

void check_permissions(Findings& f, const std::vector<std::string>& permissions) {
  for (std::size_t i = 0; i < permissions.size(); ++i) {
    const std::string& entry = permissions[i];
    const std::string path = "spec.browser.permissions." + std::to_string(i);
    if (is_granted_permission(entry)) {
      // Looks only at earlier entries and stops at the first match, so each repeat is reported
      // once, at its own index: three equal entries give findings at 1 and 2.
      for (std::size_t j = 0; j < i; ++j) {
        if (permissions[j] == entry) {
          f.add("test.browser", "permission " + quoted(entry) + " is listed twice", path);
          break;
        }
      }
    } else if (entry == "clipboard-read") {
      f.add("test.browser",
            "permission \"clipboard-read\" is not granted: the runner's browser and its "
            "clipboard are shared by concurrent runs",
            path);
    } else {
      f.add("test.browser",
            "permission " + quoted(entry) +
                " is not one of geolocation, notifications, clipboard-write",
            path);
    }
  }
}

void check_geolocation(Findings& f, const TestBrowser& browser) {
  // The caller must have tested that geolocation is set.
  const Geolocation& geo = *browser.geolocation;
  // Taking the absolute value lets one bound serve both signs: latitude -91 becomes 91 and fails
  // against 90. A missing accuracy passes.
  const bool in_range = within(std::fabs(geo.latitude), 0.0, 90.0) &&
                        within(std::fabs(geo.longitude), 0.0, 180.0) &&
                        (!geo.accuracy || within(*geo.accuracy, 0.0, 100000.0));
  if (!in_range) {
    f.add("test.browser",
          "geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to "
          "100000 metres",
          "spec.browser.geolocation");
  }
  bool permitted = false;
  // The range and the permission are judged separately, so one geolocation can produce two
  // findings.
  for (const std::string& permission : browser.permissions) permitted |= permission == "geolocation";
  if (!permitted) {
    f.add("test.browser", "geolocation needs \"geolocation\" in permissions",
          "spec.browser.geolocation");
  }
}

void check_cookie(Findings& f, const BrowserCheckContext& params, std::size_t i,
                  const TestCookie& cookie, StartSecurity start,
                  const std::optional<std::vector<std::string>>& hosts,
                  std::vector<core::Diagnostic>& out) {
  // The short path is what check_browser_string_or_param takes, while f.add is given the full one
  // built from it.
  const std::string field = "cookies." + std::to_string(i);
  const std::string base = "spec.browser." + field + ".";
  const std::string& name = cookie.name;
  const std::string about = "cookie " + name + ": ";

  if (!is_token(name)) {
    f.add("test.browser",
          "cookie name " + quoted(name) + " is not a token (letters, digits and !#$%&'*+-.^_`|~)",
          base + "name");
  }

  check_browser_string_or_param(
      params, field + ".value", cookie.value, is_cookie_value,
      "has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
      out);

  // An absent path is accepted; an empty one fails, as it does not start with a slash.
  if (cookie.path && !cookie.path->starts_with('/')) {
    f.add("test.browser", about + "path starts with /", base + "path");
  }

  if (cookie.same_site) {
    const std::string& same_site = *cookie.same_site;
    if (same_site == "None") {
      // A written secure value decides, even when false. Without one, the start URL must be known
      // to be https, so with a start URL from a parameter the cookie has to state secure itself.
      const bool secure = cookie.secure ? *cookie.secure : start == StartSecurity::Secure;
      if (!secure) f.add("test.browser", about + "sameSite \"None\" needs secure", base + "sameSite");
    } else if (same_site != "Strict" && same_site != "Lax") {
      f.add("test.browser",
            about + "sameSite " + quoted(same_site) + " is not \"Strict\", \"Lax\" or \"None\"",
            base + "sameSite");
    }
  }

  const bool host_prefix = name.starts_with("__Host-"sv);
  if (host_prefix || name.starts_with("__Secure-"sv)) {
    // A start URL from a parameter may well be https, so it does not count against the prefix.
    const bool secure = cookie.secure ? *cookie.secure : start != StartSecurity::Insecure;
    if (!secure) f.add("test.browser", about + "its prefix needs secure", base + "secure");
  }

  // A __Host- cookie may leave out its path, but any domain at all, even an allowed one, breaks
  // the rule.
  if (host_prefix && (cookie.domain || (cookie.path && *cookie.path != "/"))) {
    f.add("test.browser", about + "a __Host- cookie has no domain and path /", base + "domain");
  }

  if (cookie.domain) {
    const std::string& domain = *cookie.domain;
    // Leading dots are ignored for the comparison: ".example.com" is looked up as "example.com",
    // and a domain of dots alone ends up empty and is refused.
    std::string_view host = domain;
    while (host.starts_with('.')) host.remove_prefix(1);
    // These characters would mean a wildcard, a port or scheme, a path, or a stray space, none of
    // which belongs in a cookie domain.
    if (host.empty() || host.find_first_of("*:/ ") != std::string_view::npos) {
      f.add("test.browser", about + "domain " + quoted(domain) + " is not a host name",
            base + "domain");
    } else if (hosts && !host_allowed(*hosts, host)) {
      f.add("test.browser", about + "domain " + domain + " is outside allowHosts", base + "domain");
    }
  }
}

void check_http_auth(Findings& f, const std::map<std::string, TestSecret>& secrets,
                     const TestHttpAuth& auth, const BrowserCheckContext& params,
                     const std::optional<std::vector<std::string>>& hosts,
                     std::vector<core::Diagnostic>& out) {
  if (const std::string* user = auth.user.text()) {
    // Basic authentication joins user and password with a colon, so a colon in the user name would
    // shift the boundary between them.
    if (user->empty() || user->find(':') != std::string::npos || has_control_character(*user)) {
      f.add("test.browser", "httpAuth.user is empty or has a colon or control character",
            "spec.browser.httpAuth.user");
    }
  }
  // The predicate accepts any text because a literal user was judged just above; the call is there
  // for a user given by a parameter.
  check_browser_string_or_param(
      params, "httpAuth.user", auth.user, [](std::string_view) { return true; }, "", out);

  // The field holds the key of an entry in secrets, not the password itself.
  if (secrets.find(auth.password) == secrets.end()) {
    f.add("test.browser",
          "httpAuth.password names an entry of secrets; " + quoted(auth.password) + " is none",
          "spec.browser.httpAuth.password");
  }

  for (std::size_t i = 0; i < auth.hosts.size(); ++i) {
    const std::string& host = auth.hosts[i];
    const std::string path = "spec.browser.httpAuth.hosts." + std::to_string(i);
    // Unlike a cookie domain, an entry here is a pattern, so an asterisk is not refused.
    if (host.empty() || host.find_first_of(" /:") != std::string::npos) {
      f.add("test.browser", "httpAuth.hosts: " + quoted(host) + " is not a host pattern", path);
    } else if (hosts && !host_allowed(*hosts, host)) {
      f.add("test.browser", "httpAuth.hosts: " + host + " is outside allowHosts", path);
    }
  }
}

}  // namespace

bool is_cookie_value(std::string_view text) {
  // The size is counted in bytes, not characters: 4096 passes and 4097 fails.
  if (text.size() > kMaxCookieValueBytes) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The gaps between the ranges are the quote 0x22, comma 0x2C, semicolon 0x3B and backslash
    // 0x5C. Space, control characters and non-ASCII bytes lie outside them, and an empty value
    // passes.
    const bool octet = c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) ||
                       (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
    if (!octet) return false;
  }
  return true;
}

void check_browser_test(std::string_view file, const Test& test, const TestBrowser& browser,
                        std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const TestCheckContext context{test, std::string(file)};

  constexpr std::string_view start_path = "spec.browser.startUrl";
  if (const std::string* url = browser.start_url.text()) {
    // A literal URL is judged here by its prefix alone; the one from a parameter is judged by its
    // reference and format.
    if (!url->starts_with("https://"sv) && !url->starts_with("http://"sv)) {
      f.add("test.start_url", "startUrl must be an http(s) URL", start_path);
    }
  } else if (const ParamRef* ref = browser.start_url.ref()) {
    check_test_param_ref(context, ref->param, start_path, out);
    // A format without the {} slot would drop the parameter's value from the URL.
    if (format_lacks_slot(*ref)) {
      f.add("test.start_url", "startUrl's format places the value at {}", start_path);
    }
  }

  for (std::size_t i = 0; i < browser.allow_hosts.size(); ++i) {
    const ParamRef* ref = browser.allow_hosts[i].ref();
    // Literal hosts need no reference check; they come into play later, through allow_list.
    if (ref == nullptr) continue;
    const std::string path = "spec.browser.allowHosts." + std::to_string(i);
    check_test_param_ref(context, ref->param, path, out);
    // A bare parameter reference is fine, and only the added format is reported.
    if (ref->format) {
      f.add("test.allow_hosts",
            "an allowHosts entry is a host or { param = \"<name>\" }, without format", path);
    }
  }

  BrowserCheckContext params;
  params.file = std::string(file);
  // The callback holds context by reference, so params must not outlive this call.
  params.param_check = [&context](std::string_view name, std::string_view path,
                                  std::vector<core::Diagnostic>& list) {
    check_test_param_ref(context, name, path, list);
  };
  check_browser_options(file, test.secrets, browser, params, out);
}

void check_browser_options(std::string_view file,
                           const std::map<std::string, TestSecret>& secrets,
                           const TestBrowser& browser, const BrowserCheckContext& params,
                           std::vector<core::Diagnostic>& out) {
  Findings f(file, out);

  // Both the viewport and its scale factor are optional, and the check applies only when both are
  // set. The bounds 1 and 4 themselves pass.
  if (browser.viewport && browser.viewport->device_scale_factor &&
      !within(*browser.viewport->device_scale_factor, 1.0, 4.0)) {
    f.add("test.browser", "viewport.deviceScaleFactor is 1 to 4",
          "spec.browser.viewport.deviceScaleFactor");
  }

  if (browser.locale) {
    check_browser_string_or_param(params, "locale", *browser.locale, is_bcp47_tag,
                                  "is not a BCP 47 language tag such as en-US or de-DE", out);
  }
  if (browser.timezone) {
    check_browser_string_or_param(
        params, "timezone", *browser.timezone, is_known_time_zone,
        "is not a time zone of the tz database such as UTC or Europe/Berlin", out);
  }

  if (browser.color_scheme && *browser.color_scheme != "light" && *browser.color_scheme != "dark") {
    f.add("test.browser",
          "colorScheme " + quoted(*browser.color_scheme) + " is not \"light\" or \"dark\"",
          "spec.browser.colorScheme");
  }

  check_permissions(f, browser.permissions);

  if (browser.geolocation) check_geolocation(f, browser);

  // Derived once for all cookies, since neither value depends on the cookie being checked.
  const StartSecurity start = start_security(browser);
  const auto hosts = allow_list(browser);

  // Passing the limit adds a single finding for the whole list: 50 cookies pass, 51 do not. The
  // loop still checks each one, including those beyond the limit.
  if (browser.cookies.size() > kMaxCookies) {
    f.add("test.browser", "at most " + std::to_string(kMaxCookies) + " cookies",
          "spec.browser.cookies");
  }
  for (std::size_t i = 0; i < browser.cookies.size(); ++i) {
    check_cookie(f, params, i, browser.cookies[i], start, hosts, out);
  }

  if (browser.http_auth) check_http_auth(f, secrets, *browser.http_auth, params, hosts, out);
}

}  // namespace hv::spec
