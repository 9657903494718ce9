#include "hv/spec/canonical.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "hv/core/text.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"
#include "hv/core/toml_string.hpp"
#include "hv/spec/doc_tree.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::spec {

using core::Json;
using core::SpecKind;

namespace {

using KeyList = KeyOrder;

bool contains(const KeyList& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// ---- Key orders

constexpr std::string_view kMetadataOrderKeys[] = {"name", "owner", "description", "labels"};
constexpr KeyList kMetadataOrder{kMetadataOrderKeys};
constexpr std::string_view kBrowserOrderKeys[] = {"startUrl", "allowHosts", "viewport", "locale", "timezone",
                               "colorScheme", "permissions", "geolocation", "httpAuth", "cookies"};
constexpr KeyList kBrowserOrder{kBrowserOrderKeys};
constexpr std::string_view kDesktopOrderKeys[] = {"app", "args", "allowHosts"};
constexpr KeyList kDesktopOrder{kDesktopOrderKeys};
constexpr std::string_view kUseOrderKeys[] = {"template", "with", "tags", "alertLabels", "notes"};
constexpr KeyList kUseOrder{kUseOrderKeys};
constexpr std::string_view kAlertOrderKeys[] = {"expr", "absent", "window", "for", "summary", "description", "labels"};
constexpr KeyList kAlertOrder{kAlertOrderKeys};
constexpr std::string_view kCaseOrderKeys[] = {"name", "params"};
constexpr KeyList kCaseOrder{kCaseOrderKeys};
constexpr std::string_view kStageOrderKeys[] = {"name", "selector", "bakeTime"};
constexpr KeyList kStageOrder{kStageOrderKeys};
constexpr std::string_view kNotifyOrderKeys[] = {"kind", "url", "on", "secretRef", "repo", "context"};
constexpr KeyList kNotifyOrder{kNotifyOrderKeys};
constexpr std::string_view kCookieOrderKeys[] = {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite"};
constexpr KeyList kCookieOrder{kCookieOrderKeys};
constexpr std::string_view kParamDefinitionOrderKeys[] = {"type", "required", "default", "values", "alert", "description"};
constexpr KeyList kParamDefinitionOrder{kParamDefinitionOrderKeys};

// The keys of each kind's spec table that come first, indexed by SpecKind.
constexpr std::string_view kLayerSpecKeys[] = {"precedence", "agentKind", "agentVersions", "routes", "selector", "tags", "tagsFromLabels",
     "upgradeTo", "useDefaults", "uses", "instances"};
constexpr std::string_view kRouteSpecKeys[] = {"agentKind", "usableBy", "output"};
constexpr std::string_view kSecretSpecKeys[] = {"minAssurance", "grant", "constraints", "source", "allowInUnreviewed"};
constexpr std::string_view kTestSpecKeys[] = {"timeout", "selector", "environments", "browser", "desktop", "evidence", "secrets", "imports",
     "script", "params", "files"};
constexpr std::string_view kTestModuleSpecKeys[] = {"script"};
constexpr std::string_view kMonitorSpecKeys[] = {"test", "interval", "selector", "timeout", "environment", "params"};
constexpr std::string_view kSuiteSpecKeys[] = {"tests", "testSelector", "setup", "teardown", "selector", "environment", "params", "matrix",
     "matrixExclude", "cases", "quarantine", "retries", "maxParallel", "failFast", "schedule",
     "timezone", "notify"};
constexpr std::string_view kUsageSpecKeys[] = {"selector", "interval", "port", "apps", "web", "products"};
constexpr std::string_view kWorkloadSpecKeys[] = {"connector", "agentKind", "version", "image", "replicas", "labels", "podAnnotations", "ports",
     "resources", "persistence", "volumes", "maxUnavailable", "nodeSelector", "tolerations",
     "priorityClassName", "topologySpread", "env", "podMonitor"};
constexpr std::string_view kRolloutPolicySpecKeys[] = {"appliesTo", "stages", "guardrails"};
constexpr std::string_view kApprovalPolicySpecKeys[] = {"anyHost", "requireExternalRef", "externalRefPattern"};
constexpr std::string_view kSettingsSpecKeys[] = {"projectedLabels", "hostTag", "watchInterval", "pollTimeout", "upgradeSourceUri", "heartbeat",
     "status", "metricLabels", "failedRunsKept", "passedRunsKept", "suiteRunsKept", "statusEvents",
     "agentLogs", "secretDeliveries", "artifactsUnreferenced", "silentAgents", "diagnostics",
     "defaultModel", "promptAddendum", "mcp", "labels", "requiredTags", "requiredAnyTags",
     "forbiddenTags", "forbiddenAlertLabels"};
constexpr std::string_view kPlacementSpecKeys[] = {"among", "count", "spread", "label", "grace"};
constexpr std::string_view kTemplateSpecKeys[] = {"agentKind", "usableBy", "useTag", "params", "instances", "alerts"};
constexpr std::string_view kTargetsSpecKeys[] = {"usableBy", "key", "attrs", "max", "limits", "source"};
constexpr std::string_view kPipelineSpecKeys[] = {"layer", "inputs", "source", "profile", "url", "username", "password", "usableBy", "senders"};
constexpr std::string_view kAttachmentSpecKeys[] = {"agentKind", "pipeline", "input", "selector", "measurements", "enabled"};
constexpr std::string_view kEnvironmentSpecKeys[] = {"selector", "values"};
constexpr std::array<KeyList, 18> kSpecKeyOrders = {{
    kLayerSpecKeys, kRouteSpecKeys, kSecretSpecKeys, kTestSpecKeys, kTestModuleSpecKeys, kMonitorSpecKeys,
    kSuiteSpecKeys, kUsageSpecKeys, kWorkloadSpecKeys, kRolloutPolicySpecKeys, kApprovalPolicySpecKeys, kSettingsSpecKeys,
    kPlacementSpecKeys, kTemplateSpecKeys, kTargetsSpecKeys, kPipelineSpecKeys, kAttachmentSpecKeys, kEnvironmentSpecKeys,
}};

// A table value under one of these keys is always written inline.
constexpr std::string_view kInlineObjectKeyNames[] = {
    "grant",      "among",       "label",       "attrs",       "hosts",        "labels",
    "limits",     "anyHost",     "forEach",     "selector",    "usableBy",     "viewport",
    "httpAuth",   "appliesTo",   "heartbeat",   "constraints", "matchLabels",  "alertLabels",
    "geolocation", "testSelector", "networkAttrs", "matrixExclude"};
constexpr KeyList kInlineObjectKeys{kInlineObjectKeyNames};

bool is_inline_array_key(std::string_view key) {
  return contains(kInlineObjectKeys, key) || key == "browser" || key == "matchExpressions";
}

// Keys whose sub-tables, and everything below them, are written in compact mode.
bool switches_compact_on(std::string_view key) {
  return key == "tags" || key == "with" || key == "output" || key == "options";
}

// Header tables deeper than this are written as inline lines instead: the table writer
// recurses per header level, the inline writer does not. Loaded documents are far shallower.
constexpr std::size_t kMaxHeaderDepth = 64;

// The key order of a sub-table with key path `path`, or none.
// A key path as the writer walks it: views of the keys of the tree being written.
using PathView = std::vector<std::string_view>;

const KeyList* sub_table_order(const PathView& path) {
  if (path.size() == 2 && path[1] == "browser") return &kBrowserOrder;
  if (path.size() == 2 && path[1] == "desktop") return &kDesktopOrder;
  if (path.size() == 3 && path[1] == "uses") return &kUseOrder;
  if (path.size() == 3 && path[1] == "alerts") return &kAlertOrder;
  return nullptr;
}

// The key order of an element of the array of tables `key` at key path `path` (ending in
// `key`, without the index), or none.
const KeyList* array_element_order(std::string_view key, const PathView& path) {
  if (key == "cases" && path.size() == 2 && path[0] == "spec") return &kCaseOrder;
  if (key == "stages") return &kStageOrder;
  if (key == "notify" && path.size() == 2 && path[0] == "spec") return &kNotifyOrder;
  if (key == "cookies" && path.size() == 3 && path[1] == "browser") return &kCookieOrder;
  return nullptr;
}

using Entry = std::pair<const std::string*, const Json*>;

// The entries of `table`: the keys of `order` it has, in that order, then the others in
// byte order.
std::vector<Entry> ordered_entries(const Json::object_t& table, const KeyList* order) {
  std::vector<Entry> entries;
  entries.reserve(table.size());
  if (order != nullptr) {
    for (const std::string_view key : *order) {
      auto it = table.find(key);
      if (it != table.end()) entries.emplace_back(&it->first, &it->second);
    }
  }
  for (const auto& [key, value] : table) {
    if (order == nullptr || !contains(*order, key)) entries.emplace_back(&key, &value);
  }
  return entries;
}

bool has_string_member(const Json& table, std::string_view key) {
  auto it = table.find(key);
  return it != table.end() && it->is_string();
}

// A reference or parameter form, recognised by its keys.
bool is_value_form(const Json& table) {
  if (!table.is_object() || table.empty()) return false;
  if (table.contains("secretRef") || table.contains("param")) return true;
  if (auto each = table.find("each"); each != table.end() && each->is_boolean() && each->get<bool>()) return true;
  if (table.size() == 1 && table.contains("label")) return true;
  return has_string_member(table, "targets");
}

bool holds_only_plain_tables(const Json& array) {
  if (!array.is_array() || array.empty()) return false;
  return std::all_of(array.begin(), array.end(),
                     [](const Json& element) { return element.is_object() && !is_value_form(element); });
}

// A parameter definition under a params table that is written on one line.
bool param_fits_inline(const Json& table) {
  for (const auto& [key, value] : table.items()) {
    if (value.is_object() || holds_only_plain_tables(value)) return false;
  }
  return inline_toml_value_fits(table, 120);
}

bool is_inline_object(std::string_view key, const Json& table, bool compact) {
  if (key == "browser") {
    if (compact) return true;
    for (const auto& [name, value] : table.items()) {
      if (name != "startUrl" && name != "allowHosts" && name != "viewport") return false;
    }
    return true;
  }
  if (contains(kInlineObjectKeys, key)) return true;
  if (table.empty()) return true;
  if (table.contains("secretRef")) return true;
  if (has_string_member(table, "targets")) return true;
  if (table.contains("param")) {
    bool only_param_keys = true;
    for (const auto& [name, value] : table.items()) {
      if (name != "param" && name != "format") only_param_keys = false;
    }
    if (only_param_keys) return true;
  }
  if (!compact) return false;
  for (const auto& [name, value] : table.items()) {
    if ((value.is_object() && !is_value_form(value)) || holds_only_plain_tables(value)) return false;
  }
  if (table.size() > 4) return false;
  return inline_toml_value_fits(table, 80);
}

enum class EntryKind : std::uint8_t { Line, ParamLine, Table };

// How the entry (key, value) of the table at key path `path` is written.
EntryKind classify_entry(const PathView& path, std::string_view key, const Json& value, bool compact) {
  if (value.is_object()) {
    if (path.size() == 2 && path[1] == "params" && param_fits_inline(value)) return EntryKind::ParamLine;
    if (path.size() == 2 && (path[1] == "files" || path[1] == "secrets")) return EntryKind::Line;
    if (path.size() == 3 && path[0] == "spec" && path[1] == "cases" && key == "params") return EntryKind::Line;
    if (path.size() >= kMaxHeaderDepth) return EntryKind::Line;
    return is_inline_object(key, value, compact || key == "with") ? EntryKind::Line : EntryKind::Table;
  }
  if (holds_only_plain_tables(value)) {
    if (is_inline_array_key(key) || path.size() >= kMaxHeaderDepth) return EntryKind::Line;
    return EntryKind::Table;
  }
  return EntryKind::Line;
}

// A key path as one text, for looking comments up: each segment as its length (four bytes)
// and its bytes.
void append_segment(std::string& joined, std::string_view segment) {
  const auto n = static_cast<std::uint32_t>(segment.size());
  joined.append(reinterpret_cast<const char*>(&n), sizeof n);
  joined.append(segment);
}
std::string joined_path(const TomlKeyPath& path) {
  std::string out;
  for (const std::string& segment : path) append_segment(out, segment);
  return out;
}

class CanonicalWriter {
 public:
  explicit CanonicalWriter(const SourceComments& comments)
      : comments_(comments), with_comments_(!comments.empty()) {
    for (const auto& [path, lines] : comments.leading) leading_.emplace(joined_path(path), &lines);
    for (const auto& [path, line] : comments.same_line) same_line_.emplace(joined_path(path), &line);
  }

  std::string write(const Json& document, SpecKind kind) {
    if (document.is_object()) {
      for (const char* key : {"apiVersion", "kind"}) {
        auto it = document.find(key);
        if (it == document.end()) continue;
        push_key(key);
        key_line(key, *it);
        pop_key();
      }
      if (auto it = document.find("metadata"); it != document.end() && it->is_object()) {
        open_section("metadata");
        blank_line();
        leading_lines();
        out_ += "[metadata]\n";
        body(classified(it->get_ref<const Json::object_t&>(), &kMetadataOrder, false), false);
        close_section();
      }
      if (auto it = document.find("spec"); it != document.end() && it->is_object()) {
        const auto& spec = it->get_ref<const Json::object_t&>();
        const KeyList* order = &kSpecKeyOrders[static_cast<std::size_t>(kind) % kSpecKeyOrders.size()];
        open_section("spec");
        const std::vector<Entry> entries = classified(spec, order, false);
        if (needs_header(entries)) {
          blank_line();
          leading_lines();
          out_ += "[spec]\n";
        } else {
          defer_leading_lines();
        }
        body(entries, false);
        close_section();
      }
    }
    if (!comments_.tail.empty()) {
      blank_line();
      for (const auto& line : comments_.tail) {
        out_ += line;
        out_ += '\n';
      }
    }
    return std::move(out_);
  }

 private:
  // An entry of a table with the way it is written, decided once.
  struct Entry {
    const std::string* key;
    const Json* value;
    EntryKind kind;
  };

  void push_key(std::string_view key) {
    key_path_.push_back(key);
    if (!with_comments_) return;
    joined_sizes_.push_back(joined_.size());
    append_segment(joined_, key);
  }
  void pop_key() {
    key_path_.pop_back();
    if (!with_comments_) return;
    joined_.resize(joined_sizes_.back());
    joined_sizes_.pop_back();
  }
  // The decimal text of an array index, kept while the writer lives.
  std::string_view index_text(std::size_t i) {
    while (indices_.size() <= i) indices_.push_back(std::to_string(indices_.size()));
    return indices_[i];
  }

  // The metadata or spec section: its key and table path are [key].
  void open_section(const char* key) {
    push_key(key);
    table_path_.push_back(key);
  }
  void close_section() {
    table_path_.pop_back();
    pop_key();
  }

  // The entries of `table` at the current key path, in the order they are written.
  std::vector<Entry> classified(const Json::object_t& table, const KeyList* order, bool compact) const {
    std::vector<Entry> out;
    out.reserve(table.size());
    for (const auto& [key, value] : ordered_entries(table, order))
      out.push_back({key, value, classify_entry(key_path_, *key, *value, compact)});
    return out;
  }

  // Whether a table with these entries is written under a header of its own.
  static bool needs_header(const std::vector<Entry>& entries) {
    return entries.empty() ||
           std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.kind != EntryKind::Table; });
  }

  // One empty line before a header or the tail, unless the text is empty or has one.
  void blank_line() {
    const std::size_t n = out_.size();
    if (n == 0 || (n >= 2 && out_[n - 1] == '\n' && out_[n - 2] == '\n')) return;
    out_ += '\n';
  }

  const std::vector<std::string>* leading_here() const {
    if (leading_.empty()) return nullptr;
    const auto it = leading_.find(joined_);
    return it == leading_.end() ? nullptr : it->second;
  }

  // The comment lines above the current key or header: first those of the tables above it
  // that have no header of their own, then its own.
  void leading_lines() {
    for (const std::string* line : deferred_) {
      out_ += *line;
      out_ += '\n';
    }
    deferred_.clear();
    if (const std::vector<std::string>* lines = leading_here()) {
      for (const auto& line : *lines) {
        out_ += line;
        out_ += '\n';
      }
    }
  }

  // A table without a header has nothing to stand its comments above: they go above the
  // first header inside it, where a reader of the text finds them again. Comments above a
  // header always belong to that header's table, whatever blank lines stand between, so the
  // text stays its own canonical form.
  void defer_leading_lines() {
    if (const std::vector<std::string>* lines = leading_here()) {
      for (const auto& line : *lines) deferred_.push_back(&line);
    }
  }

  // The key line of `key` at the current key path.
  void key_line(std::string_view key, const Json& value, EntryKind kind = EntryKind::Line) {
    leading_lines();
    append_toml_key(out_, key);
    out_ += " = ";
    if (kind == EntryKind::ParamLine) {
      out_ += write_ordered_inline_table(value, kParamDefinitionOrder);
    } else {
      append_inline_toml_value(out_, value);
    }
    if (!same_line_.empty()) {
      const auto it = same_line_.find(joined_);
      if (it != same_line_.end()) {
        out_ += "  ";
        out_ += *it->second;
      }
    }
    out_ += '\n';
  }

  void header(bool array) {
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < table_path_.size(); ++i) {
      if (i > 0) out_ += '.';
      append_toml_key(out_, table_path_[i]);
    }
    out_ += array ? "]]\n" : "]\n";
  }

  // The lines and then the sub-tables of the table at the current table and key paths.
  void body(const std::vector<Entry>& entries, bool compact) {
    for (const Entry& entry : entries) {
      if (entry.kind == EntryKind::Table) continue;
      push_key(*entry.key);
      key_line(*entry.key, *entry.value, entry.kind);
      pop_key();
    }
    for (const Entry& entry : entries) {
      if (entry.kind != EntryKind::Table) continue;
      const std::string& key = *entry.key;
      const Json& value = *entry.value;
      const bool sub_compact = compact || switches_compact_on(key);
      push_key(key);
      table_path_.push_back(key);
      if (value.is_array()) {
        const KeyList* element_order = array_element_order(key, key_path_);
        for (std::size_t i = 0; i < value.size(); ++i) {
          push_key(index_text(i));
          blank_line();
          leading_lines();
          header(true);
          body(classified(value[i].get_ref<const Json::object_t&>(), element_order, sub_compact), sub_compact);
          pop_key();
        }
      } else {
        const std::vector<Entry> sub = classified(value.get_ref<const Json::object_t&>(), sub_table_order(key_path_),
                                                  sub_compact);
        if (needs_header(sub)) {
          blank_line();
          leading_lines();
          header(false);
        } else {
          defer_leading_lines();
        }
        body(sub, sub_compact);
      }
      table_path_.pop_back();
      pop_key();
    }
  }

  const SourceComments& comments_;
  const bool with_comments_;
  std::unordered_map<std::string, const std::vector<std::string>*> leading_;
  std::unordered_map<std::string, const std::string*> same_line_;
  std::string out_;
  PathView key_path_;
  PathView table_path_;
  // The key path as one text (append_segment), and its length before each segment.
  std::string joined_;
  std::vector<std::size_t> joined_sizes_;
  std::deque<std::string> indices_;
  std::vector<const std::string*> deferred_;  // comments of headerless tables, outermost first
};

// ---- Comment collection

// Key paths of more segments are not followed: no loadable document comes near this.
constexpr std::size_t kMaxCommentPathDepth = 256;

// The tables met so far, to give the headers their key paths (array elements by index).
struct ScanNode {
  std::map<std::string, std::unique_ptr<ScanNode>, std::less<>> children;
  bool is_array = false;
  std::vector<std::unique_ptr<ScanNode>> elements;
};

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// The characters that end a bare key segment.
constexpr std::array<bool, 256> kKeyEnd = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view(" \t\r\n=.[]#\"',{}")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Only ASCII white space: the texts read here know no other.
std::string_view trim(std::string_view text) { return core::trim_ascii_white_space(text); }

class CommentScanner {
 public:
  explicit CommentScanner(std::string_view text) : s_(text) {}

  SourceComments run() {
    if (starts_with("\xEF\xBB\xBF")) pos_ = 3;  // byte order mark
    while (pos_ < s_.size()) {
      while (pos_ < s_.size() && is_blank_char(s_[pos_])) ++pos_;
      if (at_line_end()) {
        skip_line_end();
      } else if (s_[pos_] == '#') {
        const std::size_t end = line_end();
        pending_.emplace_back(trim(s_.substr(pos_, end - pos_)));
        pos_ = end;
        skip_line_end();
      } else if (s_[pos_] == '[') {
        if (!header()) return {};
      } else {
        if (!key_value()) return {};
      }
    }
    out_.tail = std::move(pending_);
    return std::move(out_);
  }

 private:
  bool at_line_end() const {
    return pos_ >= s_.size() || s_[pos_] == '\n' || (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n');
  }
  void skip_line_end() {
    if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
  }
  std::size_t line_end() const {
    const auto end = s_.find('\n', pos_);
    return end == std::string_view::npos ? s_.size() : end;
  }
  bool starts_with(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }
  void skip_blank() {
    while (pos_ < s_.size() && is_blank_char(s_[pos_])) ++pos_;
  }

  void take_pending(const TomlKeyPath& path, std::size_t from, std::size_t to) {
    if (from >= to) return;
    auto& lines = out_.leading[path];
    for (std::size_t i = from; i < to; ++i) lines.push_back(std::move(pending_[i]));
  }
  void clear_pending() { pending_.clear(); }

  // "[a.b]" or "[[a.b]]" and the rest of its line.
  bool header() {
    const bool array = starts_with("[[");
    pos_ += array ? 2 : 1;
    std::vector<std::string> segments;
    if (!key(segments)) return false;
    skip_blank();
    if (!starts_with(array ? "]]" : "]")) return false;
    pos_ = line_end();
    skip_line_end();
    if (segments.size() > kMaxCommentPathDepth) return false;

    // Comments above a header belong to its table, blank lines or not; tables that the
    // header opens on its way get none.
    ScanNode* node = &root_;
    TomlKeyPath path;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const bool last = i + 1 == segments.size();
      auto& child = node->children[segments[i]];
      if (!child) {
        child = std::make_unique<ScanNode>();
        child->is_array = last && array;
      }
      path.push_back(std::move(segments[i]));
      if (last && array) {
        child->is_array = true;
        child->elements.push_back(std::make_unique<ScanNode>());
      }
      if (child->is_array) {
        if (child->elements.empty()) child->elements.push_back(std::make_unique<ScanNode>());
        path.push_back(std::to_string(child->elements.size() - 1));
        node = child->elements.back().get();
      } else {
        node = child.get();
      }
    }
    take_pending(path, 0, pending_.size());
    clear_pending();
    table_ = node;
    table_path_ = std::move(path);
    return true;
  }

  // "key = value", the value possibly over several lines, and the rest of its line.
  bool key_value() {
    std::vector<std::string> segments;
    if (!key(segments)) return false;
    skip_blank();
    if (pos_ >= s_.size() || s_[pos_] != '=') return false;
    ++pos_;
    skip_blank();
    skip_value();
    if (table_path_.size() + segments.size() > kMaxCommentPathDepth) return false;

    if (!pending_.empty()) {
      TomlKeyPath path = table_path_;
      path.push_back(segments.front());
      take_pending(path, 0, pending_.size());
      clear_pending();
    }

    // A dotted key opens tables that later headers may extend.
    ScanNode* node = table_;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      auto& child = node->children[segments[i]];
      if (!child) child = std::make_unique<ScanNode>();
      node = child->is_array && !child->elements.empty() ? child->elements.back().get() : child.get();
    }

    const std::size_t end = line_end();
    const std::string_view rest = trim(s_.substr(pos_, end - pos_));
    if (!rest.empty() && rest.front() == '#') {
      TomlKeyPath path = table_path_;
      for (auto& segment : segments) path.push_back(std::move(segment));
      out_.same_line[std::move(path)] = std::string(rest);
    }
    pos_ = end;
    skip_line_end();
    return true;
  }

  // A dotted key: bare, "basic" and 'literal' segments.
  bool key(std::vector<std::string>& segments) {
    while (true) {
      skip_blank();
      if (pos_ >= s_.size()) return false;
      std::string segment;
      const char c = s_[pos_];
      if (c == '"' || c == '\'') {
        const core::TomlString key = core::read_toml_string(s_, pos_, &segment);
        if (!key.ok || key.multi_line) return false;
        pos_ = key.end;
      } else {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !kKeyEnd[static_cast<unsigned char>(s_[pos_])]) ++pos_;
        if (pos_ == start) return false;
        segment.assign(s_.substr(start, pos_ - start));
      }
      segments.push_back(std::move(segment));
      skip_blank();
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return true;
    }
  }

  // Past a string of any of the four kinds starting at pos_.
  void skip_string() {
    const core::TomlString string = core::read_toml_string(s_, pos_);
    pos_ = string.ok ? string.end : s_.size();
  }

  // Past the value of a key line: a string, an array or inline table (over several lines,
  // with comments inside), or a scalar up to a comment or the line end.
  void skip_value() {
    if (pos_ >= s_.size()) return;
    const char c = s_[pos_];
    if (c == '"' || c == '\'') {
      skip_string();
      return;
    }
    if (c == '[' || c == '{') {
      std::size_t depth = 0;
      while (pos_ < s_.size()) {
        const char d = s_[pos_];
        if (d == '"' || d == '\'') {
          skip_string();
          continue;
        }
        if (d == '#') {
          pos_ = line_end();
          continue;
        }
        ++pos_;
        if (d == '[' || d == '{') {
          ++depth;
        } else if ((d == ']' || d == '}') && --depth == 0) {
          return;
        }
      }
      return;
    }
    while (pos_ < s_.size() && s_[pos_] != '#' && s_[pos_] != '\n') ++pos_;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  SourceComments out_;
  std::vector<std::string> pending_;  // comment lines not yet given to a key or header
  ScanNode root_;
  ScanNode* table_ = &root_;
  TomlKeyPath table_path_;
};

}  // namespace

SourceComments collect_comments_of_parsed_toml(std::string_view text) {
  // Most spec files carry no comment at all: no '#', nothing to scan for.
  if (text.find('#') == std::string_view::npos) return {};
  return CommentScanner(text).run();
}

SourceComments collect_source_comments(std::string_view text) {
  // Only whether the text parses matters here; the reader's guards come first.
  try {
    if (core::scan_toml_limits(text, 2 * kSpecMaxDepth, 2 * kSpecMaxKeys) != core::TomlScan::Fine) return {};
    (void)core::parse_toml(text);
  } catch (const core::TomlCharacterError&) {
    return {};
  } catch (const toml::parse_error&) {
    return {};
  }
  return collect_comments_of_parsed_toml(text);
}

std::string write_canonical_toml(const Json& document, SpecKind kind, const SourceComments& comments) {
  return CanonicalWriter(comments).write(document, kind);
}

std::string canonical_spec_text(const SpecDocument& document, std::string_view text) {
  return write_canonical_toml(spec_to_json(document), document.kind, collect_comments_of_parsed_toml(text));
}

}  // namespace hv::spec
