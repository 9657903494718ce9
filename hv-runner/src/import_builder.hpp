// The working state of one recording import, shared by the step loop and the element and
// key step conversion.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/runner/import.hpp"

namespace hv::runner {

// The navigation a recorded step caused.
struct NavigationEvent {
  std::optional<std::string> url;    // non-empty
  std::optional<std::string> title;  // trimmed, non-empty
};

struct ScriptBuilder {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<TypedValue> typed_values;
  std::vector<std::string> upload_files;  // first appearance order, no repeats
  std::optional<std::string> current_page;
  std::map<std::string, std::uint64_t> step_name_counts;
  std::uint32_t dropped_passwords = 0;
  bool warned_before_navigation = false;
  std::set<std::string> hosts;
  std::optional<std::string> start_url;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> viewport;

  void add_line(std::string line);
  void add_warning(std::string warning);
  void add_host_of(std::string_view url);
  // Opens a step block: an empty line and app.step(<name>), the name numbered from its
  // second use on.
  void begin_step(const std::string& name);
  // A step block for the navigation a step caused, with a wait for its URL; nothing without
  // an event.
  void begin_navigation_step(const std::optional<NavigationEvent>& event);
  // A TODO line with the step as sorted compact JSON (typed values masked) and the warning
  // "step N: <message>".
  void note_unconverted_step(std::uint64_t n, const core::Json& step, std::string_view message);
  std::string script_text() const;
};

std::string navigation_step_name(const std::optional<std::string>& title, std::string_view url);
std::optional<NavigationEvent> find_navigation_event(const core::Json& step);

// Element steps: click, doubleClick, hover, change, waitForElement.
void convert_element_step(ScriptBuilder& b, std::uint64_t n, const core::Json& step,
                          const std::string& type, const std::optional<NavigationEvent>& event);
// A keyDown at index i with its keyUp; true when the keyUp was consumed.
bool convert_key_pair(ScriptBuilder& b, std::uint64_t n, const core::Json& steps, std::size_t i,
                      const std::optional<NavigationEvent>& event);

bool is_password_field(const core::Json& step);
bool is_file_input(const core::Json& step, std::string_view value);
bool is_select_element(const core::Json& step);

}  // namespace hv::runner
