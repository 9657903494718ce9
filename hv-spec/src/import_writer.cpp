#include "hv/spec/import_writer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "hv/core/text.hpp"
#include "hv/core/toml_guard.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/load_toml.hpp"
#include "hv/spec/path.hpp"
#include "hv/spec/toml_convert.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::spec {

using core::Json;

namespace {

constexpr std::string_view kImportedPrefix = "imported-";

// The full lower-case mapping of one character, without context.
std::u32string decode_all(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, pos);
    out.push_back(c.code);
    pos += c.length;
  }
  return out;
}

// The last component of a '/'-separated path, "." components and trailing separators
// ignored; none for an empty path or a root.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != ".") return name;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  return std::nullopt;
}

std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

using hv::core::grouped_digits;

// A file the loader would refuse for its size is not worth writing: nothing could read it.
TooLargeFile too_large_to_load(std::string_view path, std::size_t bytes) {
  return TooLargeFile(std::string(path) + ": " + grouped_digits(bytes) + " bytes, more than the " +
                          std::to_string(kSpecFileMaxBytes >> 20) + " MiB a spec file may hold",
                      bytes);
}

// A file the loader reads but refuses (content the validator finds fault with, a document in
// another kind's folder) is not written either: the import would report success and leave a
// file that every later command refuses. "{path} would not load: {place}: {message}", the
// place left out where there is none, the findings joined by "; ", the first few of them; for
// a path no spec file may have, "the import would write "{path}", which is not a valid spec
// path: {reason}".
RefusedByLoader refused_by_loader(std::string_view path, std::string text,
                                  const std::vector<core::Diagnostic>& diagnostics) {
  constexpr std::size_t kShown = 5;
  // A path no spec file may have is the first reason, told as the import tells it.
  if (const std::optional<std::string> problem = spec_path_problem(path)) {
    return RefusedByLoader("the import would write " + core::quoted(path) + ", which is not a valid spec path: " +
                               *problem,
                           std::move(text));
  }
  std::string message = std::string(path) + " would not load: ";
  for (std::size_t i = 0; i < diagnostics.size() && i < kShown; ++i) {
    const core::Diagnostic& d = diagnostics[i];
    if (i > 0) message += "; ";
    if (d.path && !d.path->empty()) message += *d.path + ": ";
    message += d.message;
  }
  if (diagnostics.size() > kShown) message += "; and " + grouped_digits(diagnostics.size() - kShown) + " more";
  return RefusedByLoader(std::move(message), std::move(text));
}

// ---- The loader's limits on values
//
// A document the loader would refuse for its values (one nested too deep, one string too
// long, too many keys in all) is refused, naming the place of the value, unless its size
// refuses it first: the loader's own limits, counted as its TOML stage counts them. The
// values are checked before the text is written, which gives their tables up.

bool is_datetime_object(const Json& value);

// The refusal of a value over a limit, without the file's name: "{place}: {what}", or for
// the count of keys "{n} keys, ..." with that count.
class OverLimit : public Error {
 public:
  explicit OverLimit(std::string message, std::size_t keys = 0) : Error(std::move(message)), keys_(keys) {}
  std::size_t keys() const { return keys_; }
  HV_ERROR_TYPE(OverLimit)

 private:
  std::size_t keys_;
};

// What over_limits found: the refusal's message, and the count of keys when that is the
// reason (else 0).
struct Refusal {
  std::string message;
  std::size_t keys = 0;
};

// Values over a limit are refused in key order as they are met; the keys of the whole
// document are counted on the way and refused at the end.
class LimitCheck {
 public:
  // The place of the values checked, from the document's top: a key, or a list position.
  struct Step {
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
  };
  std::vector<Step> place;
  // A table left out of the walk, for `at_hole` to check in its place.
  const Json* hole = nullptr;
  std::function<void(LimitCheck&)> at_hole;

  // The members of a table whose own depth is `depth`.
  void members(const Json& table, std::size_t depth) {
    for (const auto& [key, member] : table.items()) {
      ++keys_;
      place.push_back({key});
      value(member, depth + 1);
      place.pop_back();
    }
  }

  void value(const Json& value, std::size_t depth) {
    if (&value == hole) {
      at_hole(*this);
      return;
    }
    if (depth > kSpecMaxDepth) {
      refuse("nested deeper than the " + std::to_string(kSpecMaxDepth) +
             " levels a spec file may hold");
    }
    if (value.is_string()) {
      const std::size_t bytes = value.get_ref<const std::string&>().size();
      if (bytes > kSpecMaxStringBytes) {
        refuse("a string of " + grouped_digits(bytes) + " bytes, more than the " +
               std::to_string(kSpecMaxStringBytes >> 10) + " KiB a spec file may hold");
      }
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        place.push_back({{}, i, true});
        this->value(value[i], depth + 1);
        place.pop_back();
      }
    } else if (value.is_object() && !is_datetime_object(value)) {
      members(value, depth);
    }
  }

  std::size_t keys() const { return keys_; }
  void add_keys(std::size_t keys) { keys_ += keys; }

  // The count of keys against its limit, once all are counted.
  void finish() const {
    if (keys_ > kSpecMaxKeys) {
      throw OverLimit(grouped_digits(keys_) + " keys, more than the " + grouped_digits(kSpecMaxKeys) +
                          " a spec file may hold",
                      keys_);
    }
  }

 private:
  [[noreturn]] void refuse(const std::string& what) const {
    std::string text;
    for (const Step& step : place) {
      if (step.is_index) {
        text += '[' + std::to_string(step.index) + ']';
      } else {
        if (!text.empty()) text += '.';
        append_toml_key(text, step.key);
      }
    }
    throw OverLimit(text + ": " + what);
  }

  std::size_t keys_ = 0;
};

// What the loader would refuse in the document's values, "{place}: {limit passed}", or
// nothing. At `hole` (a table left out of the document) `at_hole` checks what goes there.
std::optional<Refusal> over_limits(const Json& document, const Json* hole = nullptr,
                                   std::function<void(LimitCheck&)> at_hole = {}) {
  try {
    LimitCheck limits;
    limits.hole = hole;
    limits.at_hole = std::move(at_hole);
    limits.members(document, 0);
    limits.finish();
  } catch (const OverLimit& e) {
    return Refusal{e.message(), e.keys()};
  }
  return std::nullopt;
}

// ---- TOML text of a JSON document
//
// The text is the one toml_table_to_text gives for the table json_object_to_toml_table makes
// of the document, written from the JSON values themselves: that table costs several times
// the memory of the values, for a text that is the same byte for byte.

bool is_datetime_object(const Json& value) {
  return value.is_object() && !value.empty() && value.begin().key() == kTomlDatetimeKey;
}

// An object that is written as a TOML table (a date-time object is a value).
bool is_toml_table(const Json& value) { return value.is_object() && !is_datetime_object(value); }

// A value written on a "key = value" line: anything but a table or a non-empty array of
// tables, which are written under headers.
bool is_line_value(const Json& value) {
  if (is_toml_table(value)) return false;
  return !value.is_array() || value.empty() || !std::all_of(value.begin(), value.end(), is_toml_table);
}

// A table gets its own header when it is empty or has a line of its own; one of sub-tables
// only is made by their headers.
bool needs_header(const Json& table) {
  return table.empty() || std::any_of(table.begin(), table.end(), is_line_value);
}

// The date-time as the table writer writes it, from its one-line table "v = {date-time}".
void append_datetime(std::string& out, const Json& object) {
  toml::table line;
  line.insert("v", std::move(*json_to_toml_value(object)));
  const std::string text = toml_table_to_text(line);
  out.append(text, 4, text.size() - 5);
}

// A value of a line (inline tables and arrays included) as the table writer writes it. The
// value has passed check_toml_value.
void append_line_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      append_string_value(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      out += std::isnan(number) ? std::string("nan") : write_float_text(number);
      return;
    }
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ", ";
        append_line_value(out, element);
        first = false;
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (is_datetime_object(value)) {
        append_datetime(out, value);
        return;
      }
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        append_toml_key(out, key);
        out += " = ";
        append_line_value(out, member);
        first = false;
      }
      out += " }";
      return;
    }
    default:
      return;  // refused by check_toml_value
  }
}

// The failures json_object_to_toml_table has for a value at `depth` (the document's members
// are at depth 1), found in its order and with its messages. At `written_at`, the place of
// instances written on their own, the failure is theirs (`written_error`, when there is one).
void check_toml_value(const Json& value, std::uint32_t depth, const Json* written_at = nullptr,
                      const std::string* written_error = nullptr) {
  if (depth > kMaxNesting) throw Error("recursion limit exceeded");
  switch (value.type()) {
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
    case Json::value_t::string:
      return;
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Error("u64 value was too large");
      }
      return;
    case Json::value_t::array:
      for (const Json& element : value) check_toml_value(element, depth + 1, written_at, written_error);
      return;
    case Json::value_t::object:
      if (is_datetime_object(value)) {
        (void)json_to_toml_value(value);  // the converter's own checks of a date-time
        return;
      }
      if (&value == written_at) {
        if (written_error != nullptr) throw Error(*written_error);
        return;
      }
      for (const auto& [key, member] : value.items()) {
        check_toml_value(member, depth + 1, written_at, written_error);
      }
      return;
    default:
      throw Error(invalid_type_message(describe_unexpected(value), "any valid TOML value"));
  }
}

// Writes a checked document as TOML text: each table's lines, then its sub-tables and arrays
// of tables under their headers, both in key order, each header after an empty line. A
// table is given up once written, so that what the text needs can take its place.
class TomlTextWriter {
 public:
  // `continued`: the text goes after other text, so its first header gets its empty line.
  TomlTextWriter(std::string& out, bool continued) : out_(out), continued_(continued) {}

  // The key path of the table being written, each key as written.
  std::vector<std::string> path;

  // The lines of `table`, then its tables.
  void body(Json& table) {
    for (const auto& [key, member] : table.items()) {
      if (is_line_value(member)) line(key, member);
    }
    for (auto& [key, member] : table.get_ref<Json::object_t&>()) {
      if (is_line_value(member)) continue;
      path.push_back(write_toml_key(key));
      entry(member);
      path.pop_back();
      member = Json();
    }
  }

  // "key = value" and a line feed.
  void line(const std::string& key, const Json& value) {
    append_toml_key(out_, key);
    out_ += " = ";
    append_line_value(out_, value);
    out_ += '\n';
  }

  // A table (its header when it needs one, then its body) or an array of tables (a header
  // and the body of each) at `path`.
  void entry(Json& value) {
    if (&value == hole_) {
      if (hole_needs_header_) section("[", "]");
      hole_offset_ = out_.size();
    } else if (value.is_object()) {
      if (needs_header(value)) section("[", "]");
      body(value);
    } else {
      for (Json& element : value) {
        section("[[", "]]");
        body(element);
      }
    }
  }

  // The table `at` is left out but for its header (when `needs_header`), for text written
  // elsewhere: hole_offset() is where it goes.
  void leave_out(const Json* at, bool needs_header) {
    hole_ = at;
    hole_needs_header_ = needs_header;
  }
  std::size_t hole_offset() const { return hole_offset_; }

 private:
  void section(std::string_view open, std::string_view close) {
    if (continued_ || !out_.empty()) out_ += '\n';
    out_ += open;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_ += '.';
      out_ += path[i];
    }
    out_ += close;
    out_ += '\n';
  }

  std::string& out_;
  bool continued_;
  const Json* hole_ = nullptr;
  bool hole_needs_header_ = false;
  std::size_t hole_offset_ = 0;
};

// A document without nulls, checked as json_object_to_toml_table checks it (NotToml with
// the first failure). At `written_at`, the place of instances written on their own, the
// failure is theirs (`written_error`, when there is one).
void check_document(const Json& document, const Json* written_at = nullptr,
                    const std::optional<std::string>& written_error = std::nullopt) {
  if (!document.is_object()) throw NotToml(invalid_type_message(describe_unexpected(document), "a map"));
  try {
    for (const auto& [key, member] : document.items()) {
      check_toml_value(member, 1, written_at, written_error ? &*written_error : nullptr);
    }
  } catch (const Error& e) {
    throw NotToml(e.message());
  }
}

// The layer as its document: the layer's spec entries, then precedence, agentKind, selector
// and `instances` set from the options and the layer; its metadata.
Json layer_document(ImportedLayer& layer, Json instances, const ImportOptions& options) {
  Json spec = layer.spec.is_object() ? std::move(layer.spec) : Json::object();
  spec["precedence"] = options.precedence;
  spec["agentKind"] = layer.agent_kind;
  spec["selector"] = options.selector ? *options.selector : Json::object();
  spec["instances"] = std::move(instances);

  Json metadata = Json::object();
  metadata["name"] = layer.name;
  metadata["owner"] = options.owner;
  metadata["description"] = "Imported from " + layer.source;

  Json document = Json::object();
  document["apiVersion"] = "v1";
  document["kind"] = "Layer";
  document["metadata"] = std::move(metadata);
  document["spec"] = std::move(spec);
  return document;
}

// A written text as the file's text: the loader's canonical text. A text the loader cannot
// read (its TOML stage, or the size of its canonical form) or refuses is refused: nothing
// could read it; only a text that is not to be `written` is kept as it is when the loader
// reads but refuses it. `over_limit` is what over_limits found in the document: after the
// size, the first reason to refuse it.
std::pair<std::string, std::string> checked(std::string path, std::string text,
                                            const std::optional<Refusal>& over_limit, bool written) {
  if (text.size() > kSpecFileMaxBytes) throw too_large_to_load(path, text.size());
  if (over_limit && over_limit->keys > 0) throw TooManyKeys(path + ": " + over_limit->message, over_limit->keys);
  if (over_limit) throw Error(path + ": " + over_limit->message);
  LoadSpecResult loaded = load_spec_file(path, text);
  if (loaded.loaded) return {std::move(path), std::move(loaded.loaded->canonical)};
  for (const core::Diagnostic& d : loaded.diagnostics) {
    if (d.code == "spec.syntax") throw Error(path + ": " + d.message);
  }
  if (!written) return {std::move(path), std::move(text)};
  throw refused_by_loader(path, std::move(text), loaded.diagnostics);
}

// The document written as TOML and checked (render_checked_spec_file), or when it is not to
// be `written`, kept as that text when the loader refuses it.
std::pair<std::string, std::string> rendered_and_checked(std::string path, Json document, bool written) {
  document = strip_json_nulls(std::move(document));
  check_document(document);
  const std::optional<Refusal> over_limit = over_limits(document);
  std::string text;
  TomlTextWriter(text, false).body(document);
  return checked(std::move(path), std::move(text), over_limit, written);
}

ImportedFile imported_file(ImportedLayer& layer, std::vector<std::string> instances,
                           std::pair<std::string, std::string> written) {
  ImportedFile file;
  file.source = std::move(layer.source);
  file.path = std::move(written.first);
  file.text = std::move(written.second);
  file.instances = std::move(instances);
  file.warnings = std::move(layer.warnings);
  return file;
}

}  // namespace

void LayerInstances::insert_or_assign(std::string key, Json instance) {
  instance = strip_json_nulls(std::move(instance));
  refusals_.erase(key);
  scratch_.clear();
  Written::Kind kind = Written::Kind::Nothing;  // a null, which the document leaves out
  std::size_t keys = 0;
  if (!instance.is_null()) {
    try {
      check_toml_value(instance, 3);  // below spec and instances
      // Over a limit, it is written all the same: the size of the whole text comes first.
      LimitCheck limits;
      limits.place = {{"spec"}, {"instances"}, {key}};
      try {
        limits.value(instance, 3);
      } catch (const OverLimit& e) {
        refusals_.insert_or_assign(key, e.message());
      }
      keys = limits.keys();
      TomlTextWriter writer(scratch_, true);
      if (is_line_value(instance)) {
        kind = Written::Kind::Line;
        writer.line(key, instance);
      } else {
        kind = Written::Kind::Table;
        writer.path = {"spec", "instances", write_toml_key(key)};
        writer.entry(instance);
      }
    } catch (const Error& e) {
      kind = Written::Kind::Error;
      scratch_ = e.message();
    }
  }
  keep(key, kind, keys);
}

std::vector<std::string> LayerInstances::keys() const {
  std::vector<std::string> out;
  out.reserve(written_.size());
  for (const Written& written : written_) out.emplace_back(key(written));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void LayerInstances::keep(std::string_view key, Written::Kind kind, std::size_t keys) {
  constexpr std::size_t kBlockBytes = 65536;
  const std::size_t size = key.size() + scratch_.size();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    blocks_.emplace_back().reserve(std::max(kBlockBytes, size));
  }
  Written& written = written_.emplace_back();
  written.kind = kind;
  written.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  written.key_size = static_cast<std::uint32_t>(key.size());
  written.offset = blocks_.back().size();
  written.size = scratch_.size();
  written.keys = keys;
  blocks_.back() += key;
  blocks_.back() += scratch_;
}

void LayerInstances::settle() {
  std::stable_sort(written_.begin(), written_.end(),
                   [&](const Written& a, const Written& b) { return key(a) < key(b); });
  auto kept = written_.begin();
  for (auto it = written_.begin(); it != written_.end(); ++it) {
    if (std::next(it) != written_.end() && key(*std::next(it)) == key(*it)) continue;
    *kept++ = *it;
  }
  written_.erase(kept, written_.end());
}

std::string_view LayerInstances::key(const Written& written) const {
  return std::string_view(blocks_[written.block]).substr(written.offset, written.key_size);
}

std::string_view LayerInstances::text(const Written& written) const {
  return std::string_view(blocks_[written.block]).substr(written.offset + written.key_size, written.size);
}

std::optional<std::string> LayerInstances::first_error() const {
  for (const Written& written : written_) {
    if (written.kind == Written::Kind::Error) return std::string(text(written));
  }
  return std::nullopt;
}

std::optional<std::string> LayerInstances::first_refusal() const {
  if (refusals_.empty()) return std::nullopt;
  return refusals_.begin()->second;
}

std::size_t LayerInstances::key_count() const {
  std::size_t keys = 0;
  for (const Written& written : written_) {
    if (written.kind == Written::Kind::Table || written.kind == Written::Kind::Line) keys += 1 + written.keys;
  }
  return keys;
}

bool LayerInstances::needs_header() const {
  return std::none_of(written_.begin(), written_.end(),
                      [](const Written& w) { return w.kind == Written::Kind::Table; }) ||
         std::any_of(written_.begin(), written_.end(),
                     [](const Written& w) { return w.kind == Written::Kind::Line; });
}

std::size_t LayerInstances::text_size() const {
  std::size_t size = 0;
  for (const Written& written : written_) {
    if (written.kind == Written::Kind::Table || written.kind == Written::Kind::Line) size += written.size;
  }
  return size;
}

void LayerInstances::append_text(std::string& out) const {
  for (const Written::Kind kind : {Written::Kind::Line, Written::Kind::Table}) {
    for (const Written& written : written_) {
      if (written.kind == kind) out += text(written);
    }
  }
}

std::string slugify(std::string_view text, std::string_view extra) {
  const std::u32string extras = decode_all(extra);
  std::string out;
  for (const char32_t c : decode_all(core::to_lower_full(text))) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || extras.find(c) != std::u32string::npos) {
      core::append_utf8(out, c);
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string imported_layer_name(std::string_view source_path, std::string_view fallback) {
  const std::string path = core::to_valid_utf8(source_path);
  const std::optional<std::string_view> name = last_component(path);
  const std::string_view base = name ? file_stem(*name) : fallback;
  return std::string(kImportedPrefix) + slugify(base, ".");
}

std::string imported_layer_path(const ImportOptions& options, std::string_view name) {
  std::string_view prefix = options.prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (name.starts_with(kImportedPrefix)) name.remove_prefix(kImportedPrefix.size());
  std::string out(prefix);
  out += '/';
  out += name;
  out += ".toml";
  return out;
}

ImportedFile write_imported_layer(ImportedLayer layer, const ImportOptions& options) {
  std::vector<std::string> instances;
  if (layer.instances.is_object()) {
    for (const auto& [key, value] : layer.instances.items()) instances.push_back(key);
  }
  std::sort(instances.begin(), instances.end());
  Json document = layer_document(layer, std::move(layer.instances), options);
  auto written = rendered_and_checked(std::move(layer.path), std::move(document), options.written);
  return imported_file(layer, std::move(instances), std::move(written));
}

ImportedFile write_imported_layer(ImportedLayer layer, LayerInstances instances,
                                  const ImportOptions& options) {
  instances.settle();
  Json document = strip_json_nulls(layer_document(layer, Json::object(), options));
  const Json& at = document["spec"]["instances"];
  check_document(document, &at, instances.first_error());
  const std::optional<Refusal> over_limit = over_limits(document, &at, [&](LimitCheck& check) {
    if (std::optional<std::string> refusal = instances.first_refusal()) throw OverLimit(std::move(*refusal));
    check.add_keys(instances.key_count());
  });
  std::string head;
  TomlTextWriter writer(head, false);
  writer.leave_out(&at, instances.needs_header());
  writer.body(document);
  // Refused for its size before the whole text is put together.
  const std::size_t size = head.size() + instances.text_size();
  if (size > kSpecFileMaxBytes) throw too_large_to_load(layer.path, size);
  std::string text;
  text.reserve(size);
  text.append(head, 0, writer.hole_offset());
  instances.append_text(text);
  text.append(head, writer.hole_offset());
  std::vector<std::string> keys = instances.keys();
  instances = LayerInstances();
  auto written = checked(std::move(layer.path), std::move(text), over_limit, options.written);
  return imported_file(layer, std::move(keys), std::move(written));
}

std::pair<std::string, std::string> render_checked_spec_file(std::string path, Json document,
                                                             std::vector<std::string>& /*warnings*/) {
  return rendered_and_checked(std::move(path), std::move(document), true);
}

Json strip_json_nulls(Json value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
      if (it->second.is_null()) {
        it = members.erase(it);
      } else {
        it->second = strip_json_nulls(std::move(it->second));
        ++it;
      }
    }
  } else if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    std::size_t kept = 0;
    for (Json& element : elements) {
      if (element.is_null()) continue;
      if (element.is_object() && element.size() == 1 && element.begin()->is_null()) {
        *element.begin() = Json::object();  // a bare name keeps its place
      } else {
        element = strip_json_nulls(std::move(element));
      }
      if (&element != &elements[kept]) elements[kept] = std::move(element);
      ++kept;
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
  }
  return value;
}

void dedupe_imported_paths(std::vector<ImportedFile>& files) {
  for (std::size_t i = 1; i < files.size(); ++i) {
    std::string& path = files[i].path;
    for (std::size_t j = 0; j < i;) {
      if (files[j].path != path) {
        ++j;
        continue;
      }
      const std::string_view stem = std::string_view(path).ends_with(".toml")
                                        ? std::string_view(path).substr(0, path.size() - 5)
                                        : std::string_view(path);
      path = std::string(stem) + "-2.toml";
      j = 0;
    }
  }
}

ParseError format_toml_error(std::string_view name, std::string_view text,
                             const toml::parse_error& error) {
  const toml::source_position begin = error.source().begin;
  std::string position;
  std::optional<std::uint32_t> line;
  if (begin.line > 0) {
    // The reader gives a line and a column of characters; find the byte they stand for,
    // within the text, and count the position from there.
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < begin.line && start < text.size(); ++l) {
      const std::size_t lf = text.find('\n', start);
      start = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    for (std::uint32_t c = 1; c < begin.column && start < text.size() && text[start] != '\n';
         ++c) {
      start += std::max<std::size_t>(1, core::decode_utf8(text, start).length);
    }
    start = std::min(start, text.size());
    const std::string_view before = text.substr(0, start);
    const std::size_t line_feeds = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_lf = before.rfind('\n');
    const std::string_view in_line =
        last_lf == std::string_view::npos ? before : before.substr(last_lf + 1);
    line = static_cast<std::uint32_t>(1 + line_feeds);
    position = " at line " + std::to_string(*line) + ", column " +
               std::to_string(1 + core::char_count(in_line));
  }
  return ParseError(std::string(name) + ": not valid TOML" + position + ": " +
                        std::string(error.description()),
                    line);
}

Json read_toml_config(std::string_view name, std::string_view text) {
  const std::string too_deep = std::string(name) + ": not valid TOML: nesting deeper than " +
                               std::to_string(kConfigMaxDepth);
  // Keys need no count: the size limit of the file read bounds them.
  if (core::scan_toml_limits(text, kConfigMaxDepth, std::numeric_limits<std::size_t>::max()) ==
      core::TomlScan::TooDeep) {
    throw ParseError(too_deep);
  }
  toml::table table;
  try {
    table = core::parse_toml(text);
  } catch (const core::TomlCharacterError& e) {
    throw ParseError(std::string(name) + ": not valid TOML at line " + std::to_string(e.line()) +
                         ", column " + std::to_string(e.column()) + ": " + e.message(),
                     e.line());
  } catch (const toml::parse_error& e) {
    throw format_toml_error(name, text, e);
  }
  TomlReadLimits limits;
  limits.max_depth = kConfigMaxDepth;
  limits.max_keys = std::numeric_limits<std::size_t>::max();
  limits.max_string_bytes = std::numeric_limits<std::size_t>::max();
  limits.configuration = true;
  std::size_t keys = 0;
  try {
    return toml_to_json_value(table, 0, keys, limits);
  } catch (const SpecSyntaxError&) {
    throw ParseError(too_deep);  // the only limit left to pass
  }
}

}  // namespace hv::spec
