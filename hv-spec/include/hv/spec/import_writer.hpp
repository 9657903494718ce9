// The back end shared by the configuration importers: naming of imported layers, the layer
// writer that turns an imported layer into a finished spec file, the checked rendering of
// any spec document, and the shared error records of the importers' parsers.
//
// An importer never writes file text by hand: it builds JSON tables and leaves the text to
// these functions, so every imported file is either in canonical form or carries warnings
// that say why not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/toml.hpp"

namespace hv::spec {

// What the import commands hand to every importer and to write_imported_layer.
struct ImportOptions {
  std::string owner = "admins";         // owner team of the written documents
  std::string prefix = "layers/imported";  // working-copy directory of the layer files
  std::optional<core::Json> selector;   // JSON form of the selector; none: every host
  std::int64_t precedence = 0;
  // False for an import read only for what it holds, never written (the hosts' own
  // configuration beside a Telegraf import): a file the loader reads but refuses is kept, as
  // the text that would be written, rather than refused.
  bool written = true;
};

// One imported layer, as an importer describes it.
struct ImportedLayer {
  std::string name;                     // metadata.name, from imported_layer_name
  std::string path;                     // working-copy path, from imported_layer_path
  std::string source;                   // what was imported, as a rule the source path
  std::vector<std::string> warnings;    // the importer's warnings, handed on
  std::string agent_kind;               // agentKind text
  core::Json spec = core::Json::object();       // further spec entries (e.g. tags)
  core::Json instances = core::Json::object();  // instance key to instance table
};

// One file an import produces.
struct ImportedFile {
  std::string source;
  std::string path;
  std::string text;
  std::vector<std::string> instances;                      // instance keys, in byte order
  std::vector<std::pair<std::string, std::string>> files;  // further (path, text) files
  std::vector<std::string> secrets;
  std::vector<std::string> warnings;  // in the order found
};

// The parse error of an importer's input: an optional 1-based line and the message. Shown as
// its message alone (the position, where known, is already part of it).
class ParseError : public Error {
 public:
  explicit ParseError(std::string message, std::optional<std::uint32_t> line = std::nullopt)
      : Error(std::move(message)), line_(line) {}
  const std::optional<std::uint32_t>& line() const { return line_; }
  HV_ERROR_TYPE(ParseError)

 private:
  std::optional<std::uint32_t> line_;
};

// A layer holding more keys than a spec file may: "{path}: {n} keys, more than the 10,000 a
// spec file may hold" (n with thousands separators, counted as the loader counts them).
class TooManyKeys : public Error {
 public:
  TooManyKeys(std::string message, std::size_t keys) : Error(std::move(message)), keys_(keys) {}
  std::size_t keys() const { return keys_; }
  HV_ERROR_TYPE(TooManyKeys)

 private:
  std::size_t keys_;
};

// A layer larger than a spec file may be: "{path}: {n} bytes, more than the 1 MiB a spec
// file may hold" (n with thousands separators).
class TooLargeFile : public Error {
 public:
  TooLargeFile(std::string message, std::size_t bytes) : Error(std::move(message)), bytes_(bytes) {}
  std::size_t bytes() const { return bytes_; }
  HV_ERROR_TYPE(TooLargeFile)

 private:
  std::size_t bytes_;
};

// A spec file the loader reads but refuses: "{path} would not load: {place}: {message}", with
// the text that would have been written.
class RefusedByLoader : public Error {
 public:
  RefusedByLoader(std::string message, std::string text) : Error(std::move(message)), text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  HV_ERROR_TYPE(RefusedByLoader)

 private:
  std::string text_;
};

// A document that cannot be written as TOML: "not representable as TOML: {}" with the
// writer's message, which text() holds alone.
class NotToml : public Error {
 public:
  explicit NotToml(std::string text)
      : Error("not representable as TOML: " + text), text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  HV_ERROR_TYPE(NotToml)

 private:
  std::string text_;
};

// Lower-cases each character (full Unicode mapping), keeps 0-9, a-z and the characters of
// `extra` (UTF-8), turns every run of other characters into one '-' (a kept '-' also stops
// one more), and trims '-' from both ends. May be empty.
std::string slugify(std::string_view text, std::string_view extra);

// "imported-" and the slug (with '.' kept) of the source path's file stem, or of `fallback`
// when the path has no last component.
std::string imported_layer_name(std::string_view source_path, std::string_view fallback);

// "{prefix}/{stem}.toml": the prefix without trailing '/', the name without every leading
// "imported-".
std::string imported_layer_path(const ImportOptions& options, std::string_view name);

// The layer as a Layer document (precedence, agentKind, selector and instances set from the
// options and the layer over its spec entries; description "Imported from {source}"),
// rendered by render_checked_spec_file, with its errors.
ImportedFile write_imported_layer(ImportedLayer layer, const ImportOptions& options);

// The instances of a layer, each written as TOML text when it is given, so that an importer
// of many instances never holds the value trees of all of them at once. Keys in byte order;
// a key given again replaces its instance.
class LayerInstances {
 public:
  // Room for `count` instances.
  void reserve(std::size_t count) { written_.reserve(count); }
  // Nulls stripped, then written as it would be inside the whole document; a value that
  // cannot be written as TOML, or is over the loader's limits, keeps its error for
  // write_imported_layer to report.
  void insert_or_assign(std::string key, core::Json instance);
  // The keys given, in byte order.
  std::vector<std::string> keys() const;

 private:
  friend ImportedFile write_imported_layer(ImportedLayer layer, LayerInstances instances,
                                           const ImportOptions& options);
  struct Written {
    // Table: its headers and lines, each header after an empty line; Line: "key = value" and
    // a line feed; Error: the writer's message.
    enum class Kind : std::uint8_t { Table, Line, Nothing, Error } kind = Kind::Nothing;
    std::uint32_t block = 0;  // where the key and then the text lie in `blocks_`
    std::uint32_t key_size = 0;
    std::size_t offset = 0;
    std::size_t size = 0;  // of the text
    std::size_t keys = 0;  // within the instance, as the loader counts them
  };
  // Keeps `key` and, as its text, `scratch_`.
  void keep(std::string_view key, Written::Kind kind, std::size_t keys);
  // Puts the instances in key order, of a key given more than once the last.
  void settle();
  std::string_view key(const Written& written) const;
  std::string_view text(const Written& written) const;
  // Once settled: the first failure; whether the instances table needs a header of its own
  // (no instance, or one on a line); the bytes of the text and the text itself, the lines
  // first.
  std::optional<std::string> first_error() const;
  // Once settled: the first instance over a limit, and the keys of all of them with their own.
  std::optional<std::string> first_refusal() const;
  std::size_t key_count() const;
  bool needs_header() const;
  std::size_t text_size() const;
  void append_text(std::string& out) const;

  std::vector<Written> written_;  // in the order given, until settled
  // Of the keys last given an instance over the loader's limits: "{place}: {limit passed}".
  std::map<std::string, std::string> refusals_;
  // The keys and texts one after the other, in blocks of a fixed size (a longer one in a
  // block of its own): no allocation of its own for each, and no copy of all as they grow.
  std::vector<std::string> blocks_;
  std::string scratch_;  // where an instance is written before it is kept
};

// The same, with the instances given one by one (the layer's own `instances` is not used):
// the same file, warnings and errors as with those instances in the layer.
ImportedFile write_imported_layer(ImportedLayer layer, LayerInstances instances,
                                  const ImportOptions& options);

// The text of a spec file holding `document`: nulls stripped, written as TOML and loaded
// under `path`; the canonical text, as the file is written only when it loads. Throws NotToml
// when the document is not a table or cannot be written as TOML, and hv::Error naming the path
// when the loader would not take the text: TooLargeFile ("{path}: {n} bytes, more than the 1
// MiB a spec file may hold", n with thousands separators), "{path}: {place}: a string of {n}
// bytes, more than the 256 KiB a spec file may hold", "{path}: {place}: nested deeper than
// the 32 levels a spec file may hold", TooManyKeys, "{path}: {the loader's message}" for a
// text it cannot read, or RefusedByLoader ("{path} would not load: {place}: {message}" with
// the loader's findings, the first five, "; and {n} more") for one it reads but refuses. The loader has no
// warnings about a file it loads: `warnings`, where they would go, gains nothing.
std::pair<std::string, std::string> render_checked_spec_file(std::string path,
                                                             core::Json document,
                                                             std::vector<std::string>& warnings);

// Nulls removed from tables and arrays, in place; an array element that is a one-entry table
// holding null becomes that key with an empty table. A null at the top stays null.
core::Json strip_json_nulls(core::Json value);

// Later files whose path equals an earlier one get "-2" before ".toml" (or "-2.toml" after a
// path without it), again until unique.
void dedupe_imported_paths(std::vector<ImportedFile>& files);

// "{name}: not valid TOML at line {}, column {}: {reader's message}" (without the position
// when the error has none), with the line.
ParseError format_toml_error(std::string_view name, std::string_view text,
                             const toml::parse_error& error);

// How deep a configuration file read by an importer may nest (tables and arrays).
inline constexpr std::size_t kConfigMaxDepth = 128;

// A configuration written in TOML as a JSON value: tables become objects, integers 64-bit
// integers, a date-time its TOML text, NaN and infinities floats (for
// drop_unholdable_numbers). A syntax error is the
// ParseError of format_toml_error; a text nested deeper than kConfigMaxDepth fails with
// "{name}: not valid TOML: nesting deeper than 128", before the TOML reader sees it.
core::Json read_toml_config(std::string_view name, std::string_view text);

}  // namespace hv::spec
