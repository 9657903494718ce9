#include "hv/alloy/import.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include "hv/alloy/parser.hpp"
#include "hv/alloy/queries.hpp"
#include "hv/alloy/writer.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/numbered_names.hpp"
#include "hv/core/out_of_range_number.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_values.hpp"

namespace hv::alloy {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The raw option is kept in a spec file: its indentation is spaces, never tabs.
constexpr std::string_view kRawIndent = "  ";

// First name segments of modules and local configuration, which are not components.
bool is_module_or_local_word(std::string_view segment) {
  static constexpr std::string_view kWords[] = {"argument", "declare", "export",  "foreach",
                                                "http",     "import",  "livedebugging",
                                                "logging",  "remotecfg", "tracing"};
  return std::find(std::begin(kWords), std::end(kWords), segment) != std::end(kWords);
}

// The first top-level block of this name and label holds the components to import.
bool is_import_body_block(const AlloyBlock& block) {
  return alloy_block_name(block) == "declare" && block.label == "halvorn";
}

// Whether a labelled block of the import body is a component: more than one name segment,
// and no module or local-configuration word first.
bool is_component(const AlloyBlock& block) {
  return block.name.size() >= 2 && !is_module_or_local_word(block.name.front());
}

// The last normal component of a path ("edge" for edge/ and edge/.), none for a root, an
// empty path or one ending in "..".
std::optional<std::string> last_name(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    if (name != ".") return std::string(name);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
}

std::string join(const AlloyPath& path, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += '.';
    out += path[k];
  }
  return out;
}

// ---- Needs raw, values

bool expr_needs_raw(const AlloyExpr& expr, std::size_t level) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Null:
    case AlloyExpr::Kind::Raw:
      return true;
    case AlloyExpr::Kind::Array:
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      return std::any_of(expr.elements.begin(), expr.elements.end(),
                         [&](const AlloyExpr& e) { return expr_needs_raw(e, level + 1); });
    case AlloyExpr::Kind::Object:
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      return std::any_of(expr.entries.begin(), expr.entries.end(),
                         [&](const AlloyObjectEntry& e) { return expr_needs_raw(e.value, level + 1); });
    default:
      return false;
  }
}

bool statement_needs_raw(const AlloyStatement& statement, std::size_t level) {
  if (const AlloyAttribute* attribute = statement.attribute()) {
    return expr_needs_raw(attribute->value, level);
  }
  if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
  const AlloyBody& body = statement.block()->body;
  return std::any_of(body.begin(), body.end(),
                     [&](const AlloyStatement& s) { return statement_needs_raw(s, level + 1); });
}

// A number as Alloy reads it: [+-]digits in the signed 64-bit range an integer, digits
// alone in the unsigned range an unsigned integer, else a float. A float past the doubles'
// range, which Alloy refuses, is out_of_range_number, for the import to drop with a warning
// (as it does an unsigned integer past the signed range, which no layer holds). A text no
// number rule takes stays text.
Json number_value(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const std::string_view unsigned_part =
      !digits.empty() && digits.front() == '-' ? digits.substr(1) : digits;
  const bool integral = !unsigned_part.empty() &&
                        std::all_of(unsigned_part.begin(), unsigned_part.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
  if (integral) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
    std::uint64_t magnitude = 0;
    const auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (uec == std::errc() && uend == text.data() + text.size()) return magnitude;
  }
  // Only plain decimal texts are read as floats (strtod alone would take "inf" or hex).
  const bool decimal =
      std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      });
  if (decimal) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + text.size()) {
      if (std::isfinite(value)) return value;
      return core::out_of_range_number(text);
    }
  }
  return text;
}

Json value_to_json(const AlloyExpr& expr, const AlloyKeyMap& keys, std::size_t level) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Bool:
      return expr.boolean;
    case AlloyExpr::Kind::Number:
      return number_value(expr.text);
    case AlloyExpr::Kind::String:
      return expr.text;
    case AlloyExpr::Kind::Array: {
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      Json out = Json::array();
      for (const AlloyExpr& element : expr.elements) out.push_back(value_to_json(element, keys, level + 1));
      return out;
    }
    case AlloyExpr::Kind::Object: {
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      Json out = Json::object();
      for (const AlloyObjectEntry& entry : expr.entries) {
        out[entry.key] = value_to_json(entry.value, keys, level + 1);
      }
      return out;
    }
    case AlloyExpr::Kind::Reference: {
      const AlloyPath& path = expr.path;
      for (std::size_t k = path.size() > 0 ? path.size() - 1 : 0; k >= 2; --k) {
        const auto found = keys.find(join(path, 0, k));
        if (found != keys.end()) {
          return Json{{"ref", found->second + "." + join(path, k, path.size())}};
        }
      }
      return Json{{"ref", join(path, 0, path.size())}};
    }
    case AlloyExpr::Kind::Null:
    case AlloyExpr::Kind::Raw:
      break;
  }
  return nullptr;  // never asked for: these need raw
}

// ---- Body conversion

std::vector<std::string> nested_block_keys(const AlloyBody& body) {
  std::vector<std::string> keys;
  for (const AlloyBlock* block : alloy_body_blocks(body)) keys.push_back(alloy_nested_block_key(*block));
  return keys;
}

// Whether sorting the nested blocks of a body by key would change their order (a dotted key
// such as stage.json counts as order-sensitive: such blocks are pipeline steps).
bool is_order_sensitive(const AlloyBody& body) {
  const std::vector<std::string> keys = nested_block_keys(body);
  if (std::any_of(keys.begin(), keys.end(),
                  [](const std::string& k) { return k.find('.') != std::string::npos; })) {
    return true;
  }
  return !std::is_sorted(keys.begin(), keys.end());
}

// An Alloy object, or an array holding an object one level down, is kept under "literal".
bool wraps_as_literal(const AlloyExpr& expr) {
  if (expr.kind == AlloyExpr::Kind::Object) return true;
  if (expr.kind != AlloyExpr::Kind::Array) return false;
  return std::any_of(expr.elements.begin(), expr.elements.end(),
                     [](const AlloyExpr& e) { return e.kind == AlloyExpr::Kind::Object; });
}

void convert_body(Json& options, std::vector<std::string>& warnings, const AlloyKeyMap& keys,
                  std::string_view key, const AlloyBody& body, bool top, AlloyBody& raw,
                  std::size_t level) {
  if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
  const bool ordered = top && is_order_sensitive(body);
  Json blocks = Json::array();
  for (const AlloyStatement& statement : body) {
    if (const AlloyAttribute* attribute = statement.attribute()) {
      if (expr_needs_raw(attribute->value, level)) {
        // Only a component's own attributes can: a nested block holding one went to raw whole.
        if (top) raw.push_back(statement);
        continue;
      }
      Json value = value_to_json(attribute->value, keys, level);
      if (wraps_as_literal(attribute->value)) value = Json{{"literal", std::move(value)}};
      options[attribute->name] = std::move(value);
      continue;
    }
    const AlloyBlock& block = *statement.block();
    if (top && statement_needs_raw(statement, level)) {
      raw.push_back(statement);
      continue;
    }
    Json sub = Json::object();
    AlloyBody sub_raw;
    convert_body(sub, warnings, keys, key, block.body, false, sub_raw, level + 1);
    std::string nested_key = alloy_nested_block_key(block);
    if (is_order_sensitive(block.body)) {
      warnings.push_back(std::string(key) + ": the blocks inside " + nested_key +
                         " change order when sorted; check the imported order");
    }
    if (ordered) {
      blocks.push_back(Json{{nested_key, std::move(sub)}});
      continue;
    }
    const auto existing = options.find(nested_key);
    if (existing == options.end()) {
      options[nested_key] = std::move(sub);
    } else if (existing->is_array()) {
      existing->push_back(std::move(sub));
    } else {
      Json pair = Json::array();
      pair.push_back(std::move(*existing));
      pair.push_back(std::move(sub));
      *existing = std::move(pair);
    }
  }
  if (!blocks.empty()) options["blocks"] = std::move(blocks);
}

// ---- Credentials in clear

// What the rule reads of a string built around values known only as Alloy runs ("Sup3r" +
// sys.env("X"), string.format("%s:Sup3r", sys.env("U"))): the literal text it keeps when that
// holds a credential of its own (spec::literal_parts_hold_credential; "Bearer " before a value
// holds none), null otherwise.
Json literal_text_view(std::string_view expression) {
  const std::optional<std::vector<std::string>> parts = alloy_literal_parts(expression);
  if (!parts) return nullptr;
  const std::vector<std::string_view> views(parts->begin(), parts->end());
  if (!spec::literal_parts_hold_credential(views)) return nullptr;
  std::string text;
  for (const std::string& part : *parts) text += part;
  return text;
}

// What the rule of spec/credential_walk.hpp reads of a value: texts as they stand, numbers
// and booleans as such; a reference or an expression names where the value comes from and
// reads as null, but for the literal values its text gives (alloy_literal_shape:
// coalesce(sys.env("PW"), "d3fault") may be "d3fault", a credential in clear where the
// attribute is one; an object holding such an expression keeps its literal members), and for a
// string built around such values the literal text it keeps (literal_text_view). An object is a list of
// one-member tables, in source order (the rule reads a list's elements at the list's place), so
// the warnings follow the source and repeated keys are all read.
Json credential_view(const AlloyExpr& expr, std::size_t level) {
  if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
  switch (expr.kind) {
    case AlloyExpr::Kind::String:
      return expr.text;
    case AlloyExpr::Kind::Bool:
      return expr.boolean;
    case AlloyExpr::Kind::Number: {
      Json number = Json::parse(expr.text, nullptr, false);
      return number.is_number() ? number : Json(expr.text);
    }
    case AlloyExpr::Kind::Array: {
      Json out = Json::array();
      for (const AlloyExpr& element : expr.elements) out.push_back(credential_view(element, level + 1));
      return out;
    }
    case AlloyExpr::Kind::Object: {
      Json out = Json::array();
      for (const AlloyObjectEntry& entry : expr.entries) {
        out.push_back(Json{{entry.key, credential_view(entry.value, level + 1)}});
      }
      return out;
    }
    case AlloyExpr::Kind::Raw: {
      Json view = credential_view(alloy_literal_shape(expr.text), level + 1);
      if (!view.is_null()) return view;
      return literal_text_view(expr.text);
    }
    default:
      return nullptr;
  }
}

// A block's statements as the rule reads them, whether they end up in options or in raw, in
// source order: attributes by name, nested blocks by name and label (`rule "a"`).
Json credential_view(const AlloyBody& statements, std::size_t level) {
  if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
  Json out = Json::array();
  for (const AlloyStatement& statement : statements) {
    if (const AlloyAttribute* attribute = statement.attribute()) {
      out.push_back(Json{{attribute->name, credential_view(attribute->value, level + 1)}});
    } else {
      const AlloyBlock& block = *statement.block();
      out.push_back(Json{{alloy_nested_block_key(block), credential_view(block.body, level + 1)}});
    }
  }
  return out;
}

// ---- Components

std::string instance_key(const AlloyBlock& block, core::NumberedNames& used) {
  std::string label;
  append_sanitized_label(block.label.value_or(""), label);
  if (label.empty() || (label.front() >= '0' && label.front() <= '9')) label.insert(0, "_");
  if (label.starts_with("halvorn")) label.insert(0, "c_");
  std::string candidate = alloy_block_name(block) + "." + label;
  const std::string series = candidate + "_";
  return used.take_free(std::move(candidate), series);
}

// Whether a raw statement refers to a component whose key differs from its display name.
bool refers_to_renamed(const AlloyStatement& statement, const AlloyKeyMap& keys) {
  std::vector<AlloyPath> paths;
  if (const AlloyAttribute* attribute = statement.attribute()) {
    alloy_expr_references(attribute->value, paths);
  } else {
    paths = alloy_block_references(*statement.block());
  }
  for (const AlloyPath& path : paths) {
    for (std::size_t k = 2; k < path.size(); ++k) {
      const std::string prefix = join(path, 0, k);
      const auto found = keys.find(prefix);
      if (found != keys.end() && found->second != prefix) return true;
    }
  }
  return false;
}

Json convert_component(const AlloyBlock& component, const std::string& key,
                       const AlloyKeyMap& keys, std::string_view source,
                       std::vector<std::string>& warnings) {
  Json options = Json::object();
  AlloyBody raw;
  convert_alloy_body(options, warnings, keys, key, component.body, true, raw);
  spec::drop_unholdable_numbers(options, source, key, warnings);
  Json instance = Json::object();
  if (!options.empty()) instance["options"] = std::move(options);
  if (!raw.empty()) {
    if (std::any_of(raw.begin(), raw.end(),
                    [&](const AlloyStatement& s) { return refers_to_renamed(s, keys); })) {
      warnings.push_back(key + ": raw refers to a renamed component; update the reference");
    }
    instance["raw"] = replace_alloy_tabs(format_alloy_body(raw, 0, kRawIndent), kRawIndent);
  }
  const std::string component_name = alloy_block_name(component);
  spec::warn_clear_credentials(credential_view(component.body, 1),
                               {spec::CredentialAgent::alloy, component_name, source}, key, warnings);
  return instance;
}

spec::ParseError named(const std::string& source_name, const AlloySyntaxError& e) {
  const auto line = static_cast<std::uint32_t>(
      std::min<std::size_t>(e.line(), std::numeric_limits<std::uint32_t>::max()));
  return spec::ParseError(source_name + ": " + e.message(), line);
}

// The statements of a configuration one by one, a syntax error named after the source: the
// top-level statements to `top` (the first declare block labelled halvorn without its body),
// the blocks of the import body to `block`, the top level's until that declare block is met
// and then its own; `declare` when it is met.
template <class Top, class Block, class Declare>
void read_statements(const std::string& source_name, std::string_view text, Top&& top, Block&& block,
                     Declare&& declare) {
  try {
    AlloyStatementReader reader(text);
    bool entered = false;
    const AlloyStatementReader::Enter enter = [&](const AlloyBlock& b) {
      return !entered && is_import_body_block(b);
    };
    while (std::optional<AlloyStatement> statement = reader.next(enter)) {
      top(*statement);
      const AlloyBlock* b = statement->block();
      if (b == nullptr || entered) continue;
      if (!is_import_body_block(*b)) {
        block(*b);
        continue;
      }
      entered = true;
      declare();
      while (std::optional<AlloyStatement> inner = reader.next()) {
        if (const AlloyBlock* ib = inner->block()) block(*ib);
      }
    }
  } catch (const AlloySyntaxError& e) {
    throw named(source_name, e);
  }
}

// The review of a top-level statement, whatever is imported.
void review(const AlloyStatement& statement, std::vector<std::string>& warnings) {
  if (const AlloyAttribute* attribute = statement.attribute()) {
    warnings.push_back("top-level attribute " + attribute->name + ": not imported");
    return;
  }
  const AlloyBlock& block = *statement.block();
  if (!block.label) {
    warnings.push_back(alloy_block_name(block) + " block: local config, not imported");
  } else if (is_module_or_local_word(block.name.front())) {
    warnings.push_back(alloy_block_display_name(block) + ": modules and local config are not imported");
  }
}

// The components of a configuration and their keys, from a first reading of the text.
struct Components {
  std::vector<std::string> warnings;  // the review's, then the renames'
  AlloyKeyMap keys;
  // The components' keys in order, each followed by a line feed (which no key holds): one
  // text rather than one allocation per component.
  std::string component_keys;
  std::size_t count = 0;
  bool in_declare = false;  // the import body is a declare block's
};

Components select_components(const std::string& source_name, std::string_view text) {
  Components out;
  std::vector<std::string> renames;
  core::NumberedNames used;
  read_statements(
      source_name, text, [&](const AlloyStatement& statement) { review(statement, out.warnings); },
      [&](const AlloyBlock& block) {
        if (!block.label || !is_component(block)) return;
        std::string key = instance_key(block, used);
        std::string display = alloy_block_display_name(block);
        if (key != display) {
          std::string& warning = renames.emplace_back(
              display + ": renamed to " + key +
              " (labels of instance keys are [a-z_][a-z0-9_]*, halvorn* is reserved)");
          warning.shrink_to_fit();  // one per component at most: held to the end, no spare room
        }
        out.keys.insert_or_assign(std::move(display), key);
        out.component_keys += key;
        out.component_keys += '\n';
        ++out.count;
      },
      [&] {
        // The components of the top level so far are not imported.
        out.in_declare = true;
        renames.clear();
        out.keys.clear();
        out.component_keys.clear();
        out.count = 0;
        used = core::NumberedNames();
      });
  if (out.count == 0) throw Error(source_name + ": no components to import");
  out.component_keys.shrink_to_fit();
  out.warnings.insert(out.warnings.end(), std::make_move_iterator(renames.begin()),
                      std::make_move_iterator(renames.end()));
  return out;
}

// A configuration's instances and warnings. The text is read twice, one statement at a time:
// once for the components' keys (a reference may name a component further down), then to
// convert each component, whose tree and value are given up once its instance is written.
// So neither the tree of the whole configuration nor all the instances' values are held.
struct Converted {
  std::vector<std::string> warnings;
  spec::LayerInstances instances;
};

Converted convert_config(const std::string& source_name, std::string_view text) {
  Components components = select_components(source_name, text);
  Converted out;
  out.warnings = std::move(components.warnings);
  out.instances.reserve(components.count);
  bool converting = !components.in_declare;
  std::size_t next = 0;  // where the next key begins in component_keys
  read_statements(
      source_name, text, [](const AlloyStatement&) {},
      [&](const AlloyBlock& block) {
        if (!converting || !block.label || !is_component(block)) return;
        const std::size_t end = components.component_keys.find('\n', next);
        std::string key = components.component_keys.substr(next, end - next);
        next = end + 1;
        Json instance = convert_component(block, key, components.keys, source_name, out.warnings);
        out.instances.insert_or_assign(std::move(key), std::move(instance));
      },
      [&] { converting = true; });
  return out;
}

spec::ImportedFile write_layer(const std::string& source_name, Converted converted,
                               const spec::ImportOptions& options) {
  spec::ImportedLayer layer;
  layer.name = spec::imported_layer_name(source_name, "alloy");
  layer.path = spec::imported_layer_path(options, layer.name);
  layer.source = source_name;
  layer.warnings = std::move(converted.warnings);
  layer.agent_kind = "alloy";
  return spec::write_imported_layer(std::move(layer), std::move(converted.instances), options);
}

// The layer of a configuration text, which is given up before the layer is written.
spec::ImportedFile import_text(const std::string& source_name, std::string text,
                               const spec::ImportOptions& options) {
  Converted converted = convert_config(source_name, text);
  std::string().swap(text);
  return write_layer(source_name, std::move(converted), options);
}

}  // namespace

spec::ImportedFile import_alloy(const fs::path& path, const spec::ImportOptions& options,
                                const fs::path& base) {
  // What is read lies at `base`/`path`; what is named is `path` as given.
  const fs::path read = base / path;
  std::error_code ec;
  if (!fs::is_directory(read, ec)) {
    std::string text;
    try {
      text = spec::read_import_file(read);
    } catch (const Error& e) {
      throw Error(hv::core::path_text(path) + ": " + e.message());
    }
    return import_text(hv::core::path_text(path), std::move(text), options);
  }

  std::vector<std::string> listing_warnings;
  std::vector<fs::path> files;
  try {
    files = list_alloy_files(read, listing_warnings);
  } catch (const Error& e) {
    // "reading {dir}" caused by the system's error: named here as a file would be.
    throw Error(hv::core::path_text(path) + ": " + (e.cause() ? e.cause()->message() : e.message()));
  }
  if (files.empty()) throw Error(hv::core::path_text(path) + ": no .alloy files");
  std::string text;
  for (const fs::path& file : files) {
    try {
      text += spec::read_import_file(file);
    } catch (const Error& e) {
      throw Error(hv::core::path_text(path / file.filename()) + ": " + e.message());
    }
    text += '\n';
    if (text.size() > spec::kImportFileMaxBytes) {
      throw Error(hv::core::path_text(path) + ": the .alloy files together are larger than " +
                  std::to_string(spec::kImportFileMaxBytes) + " bytes");
    }
  }
  // The directory's own name, also when it was given as "." or "sub/..".
  const std::optional<std::string> name = last_name(read.lexically_normal().native());
  const std::string source = name ? core::to_valid_utf8(*name) + ".alloy" : "config.alloy";
  spec::ImportedFile file = import_text(source, std::move(text), options);
  file.warnings.insert(file.warnings.begin(), listing_warnings.begin(), listing_warnings.end());
  return file;
}

spec::ImportedFile import_alloy_config(std::string_view source, std::string_view text,
                                       const spec::ImportOptions& options) {
  const std::string source_name(source);
  return write_layer(source_name, convert_config(source_name, text), options);
}

std::vector<const AlloyBlock*> alloy_import_candidates(const AlloyDocument& document) {
  for (const AlloyBlock* block : alloy_body_blocks(document.body)) {
    if (is_import_body_block(*block)) {
      return alloy_labelled_blocks(block->body);
    }
  }
  return alloy_labelled_blocks(document.body);
}

std::vector<const AlloyBlock*> retain_alloy_components(std::vector<const AlloyBlock*> candidates) {
  std::erase_if(candidates, [](const AlloyBlock* block) { return !is_component(*block); });
  return candidates;
}

void convert_alloy_body(Json& options, std::vector<std::string>& warnings, const AlloyKeyMap& keys,
                        std::string_view key, const AlloyBody& body, bool top, AlloyBody& raw) {
  convert_body(options, warnings, keys, key, body, top, raw, 0);
}

Json alloy_value_to_json(const AlloyExpr& expr, const AlloyKeyMap& keys) {
  return value_to_json(expr, keys, 0);
}

bool alloy_expr_needs_raw(const AlloyExpr& expr) { return expr_needs_raw(expr, 0); }

bool alloy_statement_needs_raw(const AlloyStatement& statement) {
  return statement_needs_raw(statement, 0);
}

std::string alloy_nested_block_key(const AlloyBlock& block) {
  std::string out = alloy_block_name(block);
  if (block.label) out += " \"" + *block.label + "\"";
  return out;
}

}  // namespace hv::alloy
