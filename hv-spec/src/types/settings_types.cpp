/*
 * Reads and writes the settings types, either one at a time by a fixed type or through the
 * Settings variant by name. For the variant, a position in kSettingsNames and the alternative at
 * the same index belong together, and both directions rely on that pairing.
 */
#include "hv/spec/types/settings_types.hpp"

#include <array>
#include <utility>

namespace hv::spec {

TelegrafSettings read_telegraf_settings(const Json& value) {
  return read_typed<TelegrafSettings>(value);
}
ElasticSettings read_elastic_settings(const Json& value) {
  return read_typed<ElasticSettings>(value);
}
VectorSettings read_vector_settings(const Json& value) { return read_typed<VectorSettings>(value); }
LogstashSettings read_logstash_settings(const Json& value) {
  return read_typed<LogstashSettings>(value);
}
AlloySettings read_alloy_settings(const Json& value) { return read_typed<AlloySettings>(value); }
TestSettings read_test_settings(const Json& value) { return read_typed<TestSettings>(value); }
UsageSettings read_usage_settings(const Json& value) { return read_typed<UsageSettings>(value); }
RetentionSettings read_retention_settings(const Json& value) {
  return read_typed<RetentionSettings>(value);
}
AssistantSettings read_assistant_settings(const Json& value) {
  return read_typed<AssistantSettings>(value);
}
AlertingSettings read_alerting_settings(const Json& value) {
  return read_typed<AlertingSettings>(value);
}

namespace {

// Guards the length only. The order must be kept by hand, since two swapped names would still
// compile and select each other's type.
static_assert(std::size(kSettingsNames) == std::variant_size_v<Settings>);

// Reads alternative I of Settings from `value`.
template <std::size_t I>
Settings read_alternative(const Json& value) {
  // Choosing by index rather than by type keeps the pairing with the name exact.
  return Settings(std::in_place_index<I>, read_typed<std::variant_alternative_t<I, Settings>>(value));
}

template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>) {
  return std::array<Settings (*)(const Json&), sizeof...(I)>{&read_alternative<I>...};
}

std::string names_list() {
  std::string out;
  for (std::string_view name : kSettingsNames) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

Settings read_settings(std::string_view name, const Json& value) {
  static constexpr auto readers =
      make_readers(std::make_index_sequence<std::variant_size_v<Settings>>{});
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // The name must match exactly, including case; otherwise the loop ends and the error lists the
    // accepted names.
    if (kSettingsNames[i] == name) return readers[i](value);
  }
  throw Error("unknown Settings object " + std::string(name) + "; expected one of " +
              names_list());
}

std::string_view settings_name(const Settings& settings) {
  return kSettingsNames[settings.index()];
}

Json serialize_settings(const Settings& settings) {
  // Only the body is passed on, without the name, so a caller that wants to read it back with
  // read_settings must keep settings_name beside it.
  return std::visit([](const auto& body) { return serialize_value(body); }, settings);
}

}  // namespace hv::spec
