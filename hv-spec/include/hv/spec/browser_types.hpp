// Browser settings of a browser test: the viewport and geolocation a test spells out (spec
// types, read and written by the spec engine), and the settings a run or an exploration
// session starts with once every parameter reference has a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Geolocation {
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<double> accuracy;  // metres

  bool operator==(const Geolocation&) const = default;
};
HV_SPEC_STRUCT_DECL(Geolocation);

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> device_scale_factor;
  bool mobile = false;

  bool operator==(const Viewport&) const = default;
};
HV_SPEC_STRUCT_DECL(Viewport);

// A cookie after resolution: path and same-site always filled in.
struct ResolvedCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::string same_site = "Lax";

  bool operator==(const ResolvedCookie&) const = default;
};

// HTTP authentication after resolution. `password` is the name of the Secret holding the
// password, never the password itself.
struct ResolvedHttpAuth {
  std::string user;
  std::string password;
  std::vector<std::string> hosts;

  bool operator==(const ResolvedHttpAuth&) const = default;
};

// A test's browser options with every parameter reference replaced by its value.
struct ResolvedBrowser {
  std::string start_url;
  std::vector<std::string> allow_hosts;  // host parts
  std::optional<Viewport> viewport;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<ResolvedCookie> cookies;
  std::optional<ResolvedHttpAuth> http_auth;

  bool operator==(const ResolvedBrowser&) const = default;
};
using ResolvedBrowserOptions = ResolvedBrowser;

}  // namespace hv::spec
