// The closed vocabularies of the spec model. Ten are unit enumerations read by the engine's
// enumeration reader (a name, or a one-member table whose value is null); Evidence has a
// reader of its own. Fields whose words only validation restricts stay plain text.
#pragma once

#include <cstdint>
#include <string_view>

#include "hv/core/kinds.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

using core::AgentKind;  // declared to the engine in engine.hpp

enum class Assurance : std::uint8_t { Low, High };
HV_SPEC_ENUM(Assurance, "low", "high")

enum class StabilityLevel : std::uint8_t { Experimental, PublicPreview, GenerallyAvailable };
HV_SPEC_ENUM(StabilityLevel, "experimental", "public-preview", "generally-available")

enum class TargetKey : std::uint8_t { Address, Name };
HV_SPEC_ENUM(TargetKey, "address", "name")

enum class WapiObject : std::uint8_t { Ipv4Address, RecordHost };
HV_SPEC_ENUM(WapiObject, "ipv4address", "record:host")

enum class HostTag : std::uint8_t { Lowercase, Inventory, Agent };
HV_SPEC_ENUM(HostTag, "lowercase", "inventory", "agent")

enum class ParamType : std::uint8_t { String, Integer, Number, Boolean, Duration, List, Table, Secret };
HV_SPEC_ENUM(ParamType, "string", "integer", "number", "boolean", "duration", "list", "table",
             "secret")

enum class InputProfile : std::uint8_t { PrometheusRemoteWrite };
HV_SPEC_ENUM(InputProfile, "prometheus-remote-write")

enum class Charset : std::uint8_t { Any, Printable };
HV_SPEC_ENUM(Charset, "any", "printable")

enum class SuiteNotifyKind : std::uint8_t { Webhook, Github, Gitlab };
HV_SPEC_ENUM(SuiteNotifyKind, "webhook", "github", "gitlab")

// Which evidence a test run keeps.
enum class Evidence : std::uint8_t { Off, Failure, Trace, Always };

// "off", "failure", "trace", "always".
std::string_view evidence_name(Evidence evidence);
// Exact match; any other text throws Error
// "evidence {} is not \"off\", \"failure\", \"trace\" or \"always\"" (the text quoted).
Evidence parse_evidence(std::string_view text);

// A string through parse_evidence; any other value fails with
// "evidence is \"off\", \"failure\", \"trace\" or \"always\"" at the field.
template <>
struct ValueIo<Evidence> {
  static Evidence read(Json& value, const PathLink& link, PathTracker& tracker);
  static Json write(Evidence value) { return std::string(evidence_name(value)); }
};

}  // namespace hv::spec
