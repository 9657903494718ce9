// Chrome Recorder import: the step loop, pages and navigation, the documents and the result.
// Element and key steps are converted in convert_steps.cpp.
#include "hv/runner/import.hpp"

#include "hv/core/join.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/runner/api.hpp"
#include "import_builder.hpp"
#include "unicode_text.hpp"
#include "hv/core/url.hpp"

namespace hv::runner {

namespace {

// Returns a pointer into obj, not a copy, so it holds only while obj lives unchanged. A
// non-object, a missing key and a non-string value all give nullptr, which lets callers pass any
// recorded JSON without checking it first.
const std::string* string_member(const core::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

using hv::core::join;

// A JSON number held as a non-negative integer.
std::optional<std::uint64_t> whole_number(const core::Json& v) {
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading a large one as int64 would turn it negative. Floats give nullopt, even 1280.0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// The base class is initialised first, so detail is still intact when the prefixed text is built
// and is moved into the member only afterwards.
RecordingImportError::RecordingImportError(Kind kind, std::string detail)
    : Error((kind == Kind::InvalidRecording ? "invalid recording: " : "invalid test: ") + detail),
      kind_(kind),
      detail_(std::move(detail)) {}

// A title wins over the address. Without one, host "shop.test" and path "/cart" give
// "shop.test/cart", and text that does not parse as a URL is used as it is.
std::string navigation_step_name(const std::optional<std::string>& title, std::string_view url) {
  if (title) return *title;
  if (auto parsed = hv::core::parse_url(url)) return parsed->host.value_or("") + parsed->path;
  return std::string(url);
}

// Takes the first event of type "navigation" and ignores later ones. An empty url or a blank title
// is left unset, but the event is still returned, since its presence alone tells the caller that
// the step navigated.
std::optional<NavigationEvent> find_navigation_event(const core::Json& step) {
  if (!step.is_object()) return std::nullopt;
  auto events = step.find("assertedEvents");
  if (events == step.end() || !events->is_array()) return std::nullopt;
  for (const auto& e : *events) {
    const std::string* type = string_member(e, "type");
    if (type == nullptr || *type != "navigation") continue;
    NavigationEvent event;
    if (const std::string* url = string_member(e, "url"); url != nullptr && !url->empty()) {
      event.url = *url;
    }
    if (const std::string* title = string_member(e, "title")) {
      std::string_view trimmed = trim_white_space(*title);
      if (!trimmed.empty()) event.title = std::string(trimmed);
    }
    return event;
  }
  return std::nullopt;
}

// --- ScriptBuilder --------------------------------------------------------------------

void ScriptBuilder::add_line(std::string line) { lines.push_back(std::move(line)); }

void ScriptBuilder::add_warning(std::string warning) { warnings.push_back(std::move(warning)); }

void ScriptBuilder::add_host_of(std::string_view url) {
  // hosts is a set, so a repeated host is stored once and allowHosts comes out in sorted order
  // whatever the order of the steps.
  if (auto host = hv::core::url_host(url)) hosts.insert(*host);
}

void ScriptBuilder::begin_step(const std::string& name) {
  // A name not seen before starts at 0 in the map, so three steps called "Cart" become "Cart",
  // "Cart (2)" and "Cart (3)".
  const std::uint64_t count = ++step_name_counts[name];
  const std::string block = count >= 2 ? name + " (" + std::to_string(count) + ")" : name;
  add_line("");
  add_line("app.step(" + json_string_literal(block) + ");");
}

void ScriptBuilder::begin_navigation_step(const std::optional<NavigationEvent>& event) {
  if (!event) return;
  // An event with neither title nor url still opens a block, named from the word "page", but gets
  // no wait because there is no URL to wait for.
  begin_step(navigation_step_name(event->title, event->url ? *event->url : "page"));
  if (event->url) add_line("app.waitFor({ url: " + json_string_literal(*event->url) + " });");
}

void ScriptBuilder::note_unconverted_step(std::uint64_t n, const core::Json& step,
                                          std::string_view message) {
  // Works on a sorted copy, so the masking below leaves the recording itself untouched.
  core::Json shown = sort_json_keys(step);
  // A typed value may be a password or other secret: the note gives its length only.
  if (shown.is_object()) {
    // The string "hello" is shown as "<5 characters>"; the length is counted by char_count, not
    // taken from the byte size.
    auto value = shown.find("value");
    if (value != shown.end() && value->is_string()) {
      *value = "<" + std::to_string(core::char_count(value->get_ref<const std::string&>())) +
               " characters>";
    }
  }
  add_line("// TODO(import): " + core::to_compact_json(shown));
  add_warning("step " + std::to_string(n) + ": " + std::string(message));
}

namespace {

// A comment line keeps recorded text (selectors, step JSON, titles) on its one line: a line
// break inside it would end the comment and turn the rest into script code.
std::string comment_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\xE2' && k + 2 < line.size() && line[k + 1] == '\x80' &&
               (line[k + 2] == '\xA8' || line[k + 2] == '\xA9')) {
      out += line[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the sequence; the loop's own increment passes the first.
      k += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ScriptBuilder::script_text() const {
  std::string out;
  for (const auto& line : lines) {
    // Only lines that begin with "//" are escaped. Code lines go out unchanged and rely on
    // json_string_literal having quoted the recorded text when they were added.
    if (line.rfind("//", 0) == 0) {
      out += comment_line(line);
    } else {
      out += line;
    }
    out += '\n';
  }
  return out;
}

// --- the import -----------------------------------------------------------------------

namespace {

// Emits a page wait only when the step's target differs from the page of the step before. A
// missing or empty target means "main", and so does an unset current_page, so a recording that
// stays on one page gets no waits.
void track_page(ScriptBuilder& b, std::uint64_t n, const core::Json& step) {
  const std::string* target = string_member(step, "target");
  const std::string page = (target != nullptr && !target->empty()) ? *target : "main";
  if (page == b.current_page.value_or("main")) return;
  // Stores the raw target, not the shortened label below, because the next step is compared by its
  // raw target.
  b.current_page = page;
  if (page == "main") {
    b.add_line("app.waitFor({ page: 0 });");
    return;
  }
  std::string label = page;
  if (auto url = hv::core::parse_url(page); url && url->host) {
    // A target that parses with a host is cut to origin and path, and its host joins the allowed
    // ones. Any other target is used whole as the label.
    label = hv::core::url_origin(*url) + url->path;
    b.hosts.insert(*url->host);
  }
  const std::string literal = json_string_literal(label);
  b.add_line("// TODO(import): the next steps ran in " + literal +
             ", taken as a popup or new tab; if it is a frame of the page, delete this line and "
             "the app.waitFor({ page: 0 }) after them");
  b.add_line("app.waitFor({ page: " + literal + " });");
  b.add_warning("step " + std::to_string(n) + ": runs in " + label +
                ", imported as another page (a popup or tab); a cross-origin frame of the page is "
                "recorded alike and needs no page wait");
}

void navigate(ScriptBuilder& b, std::uint64_t n, const core::Json& step,
              const std::optional<NavigationEvent>& event) {
  const std::string* url = string_member(step, "url");
  if (url == nullptr) {
    b.note_unconverted_step(n, step, "navigate without url");
    return;
  }
  const std::string name =
      navigation_step_name(event ? event->title : std::optional<std::string>(), *url);
  // The first navigate supplies the test's startUrl, so it opens a step block without an
  // app.navigate line. Later ones get both.
  if (!b.start_url) {
    b.start_url = *url;
    b.begin_step(name);
    return;
  }
  b.begin_step(name);
  b.add_line("app.navigate(" + json_string_literal(*url) + ");");
}

void set_viewport(ScriptBuilder& b, std::uint64_t n, const core::Json& step) {
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  if (step.is_object()) {
    if (auto it = step.find("width"); it != step.end()) width = whole_number(*it);
    if (auto it = step.find("height"); it != step.end()) height = whole_number(*it);
  }
  // Both sizes must be whole numbers above zero, otherwise the step becomes a note. Each valid
  // step overwrites the viewport, so the last one in the recording ends up in the test.
  if (width && height && *width > 0 && *height > 0) {
    b.viewport = std::make_pair(*width, *height);
  } else {
    b.note_unconverted_step(n, step, "viewport without size");
  }
}

// Dereferences start_url without a check: import_recording must have thrown already if no navigate
// step was found.
core::Json test_document(const RecordingImportOptions& options, const std::string& title,
                         const ScriptBuilder& b, const std::string& script) {
  core::Json metadata = {{"name", options.name}, {"owner", options.owner}};
  if (!title.empty()) metadata["description"] = "Imported from Chrome Recorder: " + title;
  core::Json hosts = core::Json::array();
  for (const auto& h : b.hosts) hosts.push_back(h);
  core::Json browser = {{"startUrl", *b.start_url}, {"allowHosts", hosts}};
  if (b.viewport) {
    browser["viewport"] = {{"width", b.viewport->first}, {"height", b.viewport->second}};
  }
  return {{"apiVersion", "v1"},
          {"kind", "Test"},
          {"metadata", metadata},
          {"spec", {{"timeout", "30s"}, {"browser", browser}, {"script", script}}}};
}

}  // namespace

// Checks the options, walks the steps into a ScriptBuilder, then renders the test and, if an
// interval is given, a monitor with the same name and owner. Problems with single steps become
// notes and warnings; a bad option, a missing steps array, no navigate step or a rejected document
// throws RecordingImportError.
RecordingImport import_recording(const RecordingImportOptions& options,
                                 const core::Json& recording,
                                 const SpecCanonicalizer& canonicalize) {
  using Kind = RecordingImportError::Kind;
  // Checked before anything else because the name becomes part of the paths tests/<name>.toml and
  // monitors/<name>.toml.
  if (!core::is_valid_object_name(core::SpecKind::Test, options.name)) {
    throw RecordingImportError(Kind::InvalidTest, "invalid test name " + options.name);
  }
  if (options.selector && !options.interval) {
    throw RecordingImportError(Kind::InvalidTest,
                               "the selector is the monitor's; give an interval too");
  }
  const core::Json* steps = nullptr;
  if (recording.is_object()) {
    auto it = recording.find("steps");
    if (it != recording.end() && it->is_array()) steps = &*it;
  }
  if (steps == nullptr) throw RecordingImportError(Kind::InvalidRecording, "no steps");

  const std::string* title_member = string_member(recording, "title");
  const std::string title = title_member != nullptr ? *title_member : "";

  ScriptBuilder b;
  b.add_line("// Imported from Chrome Recorder: " + json_string_literal(title));

  // The header has no increment because a key pair consumes two entries; every branch advances i
  // itself.
  for (std::size_t i = 0; i < steps->size();) {
    const core::Json& step = (*steps)[i];
    // Step numbers in warnings count from 1, so index 0 is reported as step 1.
    const std::uint64_t n = i + 1;
    const std::string* type_member = string_member(step, "type");
    const std::string type = type_member != nullptr ? *type_member : "";
    const auto event = find_navigation_event(step);
    // Hosts are gathered before the type is looked at, so a step that cannot be converted still
    // contributes its host.
    if (const std::string* url = string_member(step, "url")) b.add_host_of(*url);
    if (event && event->url) b.add_host_of(*event->url);

    if (type == "setViewport") {
      set_viewport(b, n, step);
      ++i;
      continue;
    }
    // Handled ahead of track_page, so the step that sets startUrl never produces a page wait in
    // front of its own block.
    if (type == "navigate" && !b.start_url) {
      navigate(b, n, step, event);
      ++i;
      continue;
    }
    track_page(b, n, step);
    if (type == "navigate") {
      navigate(b, n, step, event);
    } else if (type == "click" || type == "doubleClick" || type == "hover" || type == "change" ||
               type == "waitForElement") {
      convert_element_step(b, n, step, type, event);
    } else if (type == "keyDown") {
      // True means the keyUp at i + 1 was used as well, hence the jump by two. On false only this
      // entry is passed, and the following one is handled on its own.
      if (convert_key_pair(b, n, *steps, i, event)) {
        i += 2;
        continue;
      }
    } else {
      b.note_unconverted_step(n, step,
                              (type.empty() ? std::string("this step") : type) + " is not converted");
    }
    ++i;
  }

  // Can be decided only after the loop, as the first navigate may stand anywhere among the steps.
  if (!b.start_url) {
    throw RecordingImportError(Kind::InvalidRecording, "the recording has no navigate step");
  }

  b.add_line(
      "// TODO(import): recordings contain no assertions; name the main heading and assert what "
      "this test proves");
  b.add_line("app.waitFor({ role: \"heading\" });");
  b.add_warning(
      "the recording has no assertions: a waitFor on the last page's main heading was added; "
      "name it and add assertions");
  std::vector<std::string> host_list(b.hosts.begin(), b.hosts.end());
  b.add_warning("allowHosts lists the recorded pages' hosts (" + join(host_list, ", ") +
                "): add the hosts their scripts, styles and APIs load from; a run lists the "
                "requests it blocked in its output");

  // The text is fixed here: the same string goes into the test document and to the script check,
  // and warnings added later do not alter it.
  const std::string script = b.script_text();

  RecordingImport result;
  const std::string test_path = "tests/" + options.name + ".toml";
  auto test_text = spec_document_text(test_path, test_document(options, title, b, script),
                                      canonicalize);
  // A conversion error or the loader's messages arrive as one text and end the import, so no
  // partial result is returned.
  if (!test_text.text) throw RecordingImportError(Kind::InvalidTest, test_text.error);
  result.test = {test_path, std::move(*test_text.text)};

  if (options.interval) {
    core::Json selector = options.selector ? *options.selector
                                           : core::Json{{"matchLabels", {{"role", "synthetic-runner"}}}};
    if (!options.selector) {
      b.add_warning(
          "the monitor's selector defaults to matchLabels role=synthetic-runner: adjust it to the "
          "runners that should run the test");
    }
    core::Json monitor = {{"apiVersion", "v1"},
                          {"kind", "Monitor"},
                          {"metadata", {{"name", options.name}, {"owner", options.owner}}},
                          {"spec",
                           {{"test", options.name},
                            {"interval", *options.interval},
                            {"selector", selector}}}};
    const std::string monitor_path = "monitors/" + options.name + ".toml";
    auto monitor_text = spec_document_text(monitor_path, monitor, canonicalize);
    if (!monitor_text.text) throw RecordingImportError(Kind::InvalidTest, monitor_text.error);
    result.monitor = GeneratedSpecFile{monitor_path, std::move(*monitor_text.text)};
  }

  ScriptCheckOptions check_options;
  check_options.files = b.upload_files;
  check_options.platform = ScriptPlatform::Browser;
  // Findings of the script check do not fail the import; they join the other warnings. This has to
  // run before the warnings are moved into the result.
  for (const auto& message : script_check_messages(script, check_options)) {
    b.add_warning("script check: " + message);
  }

  result.warnings = std::move(b.warnings);
  result.typed_values = std::move(b.typed_values);
  result.dropped_passwords = b.dropped_passwords;
  return result;
}

}  // namespace hv::runner
