// Element and key steps of a recording: selector choice, frames, the action line, uploads,
// passwords and typed values.
#include <algorithm>
#include <array>

#include "hv/core/join.hpp"
#include "hv/core/text.hpp"
#include "hv/runner/api.hpp"
#include "import_builder.hpp"
#include "unicode_text.hpp"

namespace hv::runner {

namespace {

// Looked up in lower-cased text, so entries must be in lower case.
constexpr std::array<std::string_view, 7> kPasswordWords = {
    "password", "passwort", "passwd", "pwd", "kennwort", "mot de passe", "contraseña"};

// Returns a pointer into obj, valid only while obj lives and is not changed. A missing member and
// one of another type both give null.
const std::string* string_member(const core::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Unlike string_member, accepts a value of any type, so a member holding JSON null is still
// reported as present.
const core::Json* member(const core::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The step's "selectors" as compact JSON, lower-cased; none without the member.
std::optional<std::string> selectors_text(const core::Json& step) {
  const core::Json* selectors = member(step, "selectors");
  if (selectors == nullptr) return std::nullopt;
  // Serializing the whole value lets one text search reach strings at any nesting level.
  return core::to_lower_full(core::to_compact_json(*selectors));
}

// Continues behind the inserted text, so a replacement that contains the search text is not
// replaced again. The search text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// Tells whether the last element a selector names is a select. "xpath///form/select[2]" is cut to
// "select[2]" and matches.
bool names_select(std::string_view text) {
  if (text.starts_with("xpath/")) {
    std::string_view rest = text.substr(6);
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return last == "select" || last.starts_with("select[");
  }
  // Plain CSS is expected from here on; text with a slash, such as "aria/select", is turned down.
  if (text.find('/') != std::string_view::npos) return false;
  auto cut = text.find_last_of(" >+~");
  std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (last == "select") return true;
  // The character after "select" must begin an id, class, pseudo-class or attribute part: "form >
  // select#lang" matches, while "selection" has an "i" there and does not.
  return last.size() > 6 && last.starts_with("select") &&
         std::string_view("#.:[").find(last[6]) != std::string_view::npos;
}

using hv::core::join;

// The order of the tests decides: file input, select, password field, and plain text for what is
// left. Each case returns, so a step gets one kind of action.
void convert_change(ScriptBuilder& b, std::uint64_t n, const core::Json& step,
                    const std::string& sel) {
  const std::string* value_member = string_member(step, "value");
  const std::string value = value_member != nullptr ? *value_member : "";
  const std::string step_text = std::to_string(n);

  if (is_file_input(step, value)) {
    // Accepts both separators, so the recorded path is reduced to the bare file name.
    auto cut = value.find_last_of("\\/");
    std::string_view name = cut == std::string::npos ? std::string_view(value)
                                                     : std::string_view(value).substr(cut + 1);
    name = trim_white_space(name);
    if (name.empty()) {
      b.note_unconverted_step(n, step, "a file input without a file name");
      // Leaves before any upload line is added, as there would be nothing to name in it.
      return;
    }
    const std::string literal = json_string_literal(name);
    b.add_line("// TODO(import): add " + literal + " to spec.files (as text or base64)");
    b.add_line("app.upload(" + sel + ", " + literal + ");");
    b.add_warning("step " + step_text + ": uploads " + std::string(name) +
                  ": add the file to spec.files");
    // A file uploaded in several steps is listed once, in the order of first use; the script lines
    // and warnings are still added for each step.
    if (std::find(b.upload_files.begin(), b.upload_files.end(), name) == b.upload_files.end()) {
      b.upload_files.emplace_back(name);
    }
    return;
  }
  if (is_select_element(step)) {
    b.add_line("app.select(" + sel + ", " + json_string_literal(value) + ");");
    return;
  }
  if (is_password_field(step)) {
    // The recorded value is put neither into the script nor into the warning. The script reads a
    // secret instead, and the count keeps track of how often this happened.
    ++b.dropped_passwords;
    b.add_line(
        "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: "
        "password = { secretRef = \"…\" }");
    b.add_line("app.fill(" + sel + ", app.secret(\"password\"));");
    b.add_warning("step " + step_text +
                  ": password value dropped; the script fills app.secret(\"password\")");
    return;
  }
  b.add_line("app.fill(" + sel + ", " + json_string_literal(value) + ");");
  // Comes after add_line because the line count is stored with the entry. The value's length is
  // counted in characters, not bytes.
  b.typed_values.push_back(
      TypedValue{static_cast<std::uint32_t>(b.lines.size()), sel, core::char_count(value)});
}

void convert_wait(ScriptBuilder& b, std::uint64_t n, const core::Json& step,
                  const std::string& sel) {
  // Collects conditions by their presence alone, to name them in a comment and a warning; the wait
  // itself is still written without them.
  std::vector<std::string> conditions;
  for (const char* key : {"operator", "count", "attributes", "properties"}) {
    if (member(step, key) != nullptr) conditions.emplace_back(key);
  }
  const core::Json* visible = member(step, "visible");
  // Only an explicit false asks for the hidden state. A missing member, true, or a value of
  // another type gives the plain wait.
  if (visible != nullptr && visible->is_boolean() && !visible->get<bool>()) {
    b.add_line("app.waitFor(" + sel + ", { state: \"hidden\" });");
  } else {
    b.add_line("app.waitFor(" + sel + ");");
  }
  if (!conditions.empty()) {
    const std::string names = join(conditions, ", ");
    b.add_line("// TODO(import): conditions not converted: " + names);
    b.add_warning("step " + std::to_string(n) + ": waitForElement conditions not converted (" +
                  names + ")");
  }
}

}  // namespace

// Searches all selectors of the step for the words as parts of longer text, so "#userPassword"
// matches. Without a "selectors" member the answer is no.
bool is_password_field(const core::Json& step) {
  auto text = selectors_text(step);
  if (!text) return false;
  return std::any_of(kPasswordWords.begin(), kPasswordWords.end(),
                     [&](std::string_view w) { return text->find(w) != std::string::npos; });
}

bool is_file_input(const core::Json& step, std::string_view value) {
  // Browsers put this made-up folder in front of the name of a chosen file, so a value starting
  // with it identifies a file input even without a telling selector. The comparison ignores ASCII
  // case.
  constexpr std::string_view kFakePath = "c:\\fakepath\\";
  if (value.size() >= kFakePath.size()) {
    bool same = true;
    for (std::size_t k = 0; k < kFakePath.size(); ++k) {
      char c = value[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = same && c == kFakePath[k];
    }
    if (same) return true;
  }
  auto text = selectors_text(step);
  if (!text) return false;
  // In JSON text the quotes of [type="file"] appear as \" and would hide the match, so they are
  // turned back first.
  const std::string unescaped = replace_all(*text, "\\\"", "\"");
  return unescaped.find("type=\"file\"") != std::string::npos ||
         unescaped.find("type=file") != std::string::npos;
}

bool is_select_element(const core::Json& step) {
  const core::Json* selectors = member(step, "selectors");
  if (selectors == nullptr || !selectors->is_array()) return false;
  // An entry is either a string or an array, of which only the last string is examined. One
  // matching entry is enough, and entries of other shapes are passed over.
  for (const auto& e : *selectors) {
    const core::Json* text = nullptr;
    if (e.is_string()) {
      text = &e;
    } else if (e.is_array() && !e.empty() && e.back().is_string()) {
      text = &e.back();
    }
    if (text != nullptr && names_select(text->get_ref<const std::string&>())) return true;
  }
  return false;
}

void convert_element_step(ScriptBuilder& b, std::uint64_t n, const core::Json& step,
                          const std::string& type, const std::optional<NavigationEvent>& event) {
  // The selector is needed for each kind of step, so without one the step is only noted and
  // nothing else is done.
  auto chosen = choose_recorder_selector(step, n, b.lines, b.warnings);
  if (!chosen) {
    b.note_unconverted_step(n, step, "no selector");
    return;
  }
  // Given once per recording at most, and the step is still converted.
  if (!b.start_url && !b.warned_before_navigation) {
    b.add_warning("step " + std::to_string(n) + ": input before the first navigation");
    b.warned_before_navigation = true;
  }
  const core::Json* frame = member(step, "frame");
  // An empty frame array counts as no frame. Role and text selectors get no note; the others are
  // flagged because they may also match outside the frame.
  if (frame != nullptr && frame->is_array() && !frame->empty() &&
      !chosen->is<selector::Role>() && !chosen->is<selector::Text>()) {
    std::vector<std::string> indices;
    // Each index is written as JSON, so the array [0, 1] reads "0, 1" in the note and the warning.
    for (const auto& e : *frame) indices.push_back(core::to_compact_json(e));
    const std::string frame_text = join(indices, ", ");
    b.add_line("// TODO(import): in frame [" + frame_text +
               "]; add frame: \"<its title, name or URL>\" to the selector when it also matches "
               "outside");
    b.add_warning("step " + std::to_string(n) + ": in frame [" + frame_text +
                  "] with a CSS, XPath or pierce selector: narrow it with frame");
  }
  const std::string sel = selector_object_text(*chosen);
  if (type == "click") {
    b.add_line("app.click(" + sel + ");");
  } else if (type == "doubleClick") {
    b.add_line("app.click(" + sel + ", { count: 2 });");
  } else if (type == "hover") {
    b.add_line("app.hover(" + sel + ");");
  } else if (type == "waitForElement") {
    convert_wait(b, n, step, sel);
  } else if (type == "change") {
    // A type outside this chain adds no action line but still reaches the navigation call below.
    convert_change(b, n, step, sel);
  }
  // Called after the action has been written, since the navigation belongs to what that action set
  // off.
  b.begin_navigation_step(event);
}

// Joins a keyDown at i with the keyUp right behind it into one press. True means that the step at
// i + 1 has been used as well, so the caller should not convert it again.
bool convert_key_pair(ScriptBuilder& b, std::uint64_t n, const core::Json& steps, std::size_t i,
                      const std::optional<NavigationEvent>& event) {
  const core::Json& step = steps[i];
  const std::string* key_member = string_member(step, "key");
  const std::string key = key_member != nullptr ? *key_member : "";
  bool paired = false;
  // Checks for a next step before reading it, as the recording may end on a keyDown. An empty key
  // is not paired even if the next one is empty too.
  if (!key.empty() && i + 1 < steps.size()) {
    const core::Json& next = steps[i + 1];
    const std::string* next_type = string_member(next, "type");
    const std::string* next_key = string_member(next, "key");
    // keyDown Enter followed by keyUp Enter pairs up; with another step between them, such as a
    // second keyDown, the first is left unconverted.
    paired = next_type != nullptr && *next_type == "keyUp" && next_key != nullptr &&
             *next_key == key;
  }
  if (!paired) {
    b.note_unconverted_step(n, step, "keyDown without a matching keyUp");
    return false;
  }
  b.add_line("app.press(" + json_string_literal(key) + ");");
  // The press stands for both steps, so a navigation recorded on the keyUp must not be lost; the
  // event passed in takes precedence.
  std::optional<NavigationEvent> nav = event ? event : find_navigation_event(steps[i + 1]);
  if (nav && nav->url) b.add_host_of(*nav->url);
  b.begin_navigation_step(nav);
  return true;
}

}  // namespace hv::runner
