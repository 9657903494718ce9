// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build parts) and version
// requirements such as ">=1.2, <2" or "1.4.*".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::core {

// A version or requirement text that does not parse. Messages:
//   "empty string, expected a semver version"
//   "unexpected end of input while parsing {part}"
//   "unexpected character {c} while parsing {part}"
//   "unexpected character {c} after {part}"
//   "expected comma after {part}, found {c}"
//   "invalid leading zero in {part}"
//   "value of {part} exceeds u64::MAX"
//   "empty identifier segment in {part}"
//   "unexpected character in {part}"
//   "wildcard req ({w}) must be the only comparator in the version req"
//   "unexpected character after wildcard in version req"
//   "excessive number of version comparators"
// where {part} is "major version number", "minor version number", "patch version number",
// "pre-release identifier" or "build metadata", {c} a character in single quotes (quoted_char)
// and {w} one of * x X.
class SemverError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(SemverError)
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none

  bool operator==(const Version&) const = default;
  // By major, minor, patch, then pre-release (none is greater than any; identifiers compared
  // one by one, numeric ones by value and below alphanumeric ones, a shorter list of equal
  // identifiers first), then build metadata (numeric identifiers by value, then by length).
  std::strong_ordering operator<=>(const Version& other) const;

  // "1.2.3", "1.2.3-rc.1+build.5".
  std::string to_string() const;
};

// A complete version: three numeric parts without leading zeros, then optionally "-" and a
// pre-release, then optionally "+" and build metadata; nothing else (no "v", no blanks).
// Throws SemverError.
Version parse_version(std::string_view text);

enum class VersionOp : std::uint8_t {
  Exact,      // =
  Greater,    // >
  GreaterEq,  // >=
  Less,       // <
  LessEq,     // <=
  Tilde,      // ~
  Caret,      // ^ (also a comparator without operator)
  Wildcard,   // 1.* or 1.2.x without operator
};

struct Comparator {
  VersionOp op = VersionOp::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::string pre;  // only with a patch part

  bool operator==(const Comparator&) const = default;
};

// A requirement: comparators that must all hold. No comparator stands for "*" (any version).
struct VersionReq {
  std::vector<Comparator> comparators;

  bool operator==(const VersionReq&) const = default;
};

// The most comparators a requirement may have.
inline constexpr std::size_t kMaxVersionComparators = 32;

// One or more comparators separated by commas (blanks allowed around operators and commas),
// each an optional operator (= > >= < <= ~ ^) and a version whose minor and patch parts may
// be left out or be a wildcard (* x X); build metadata is read and dropped. A lone wildcard
// ("*", "x", "X") is the requirement for any version and must be the only comparator.
// Throws SemverError.
VersionReq parse_version_req(std::string_view text);

}  // namespace hv::core
