#include "hv/mib/reader.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chars.hpp"
#include "clauses.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "resolve.hpp"
#include "scan.hpp"
#include "value_form.hpp"

namespace hv::mib {

namespace {

// Walks the numbers of an OID text: each part between dots that reads as an unsigned 64-bit
// decimal number, in order; other parts are left out.
class OidNumbers {
 public:
  explicit OidNumbers(std::string_view oid) : oid_(oid) {}
  std::optional<std::uint64_t> next() {
    while (pos_ <= oid_.size()) {
      std::size_t dot = oid_.find('.', pos_);
      if (dot == std::string_view::npos) dot = oid_.size();
      const std::string_view part = oid_.substr(pos_, dot - pos_);
      pos_ = dot + 1;
      std::uint64_t v = 0;
      bool ok = !part.empty();
      for (const char c : part) {
        const auto digit = static_cast<unsigned>(c - '0');
        if (c < '0' || c > '9' || v > (UINT64_MAX - digit) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + digit;
      }
      if (ok) return v;
    }
    return std::nullopt;
  }

 private:
  std::string_view oid_;
  std::size_t pos_ = 0;
};

// The order of OID texts as the reader writes them (decimal numbers without leading zeros
// joined by dots), three-way, read from where the two texts first differ: within that number
// the one with fewer digits is smaller, and at equal length the differing digit decides; a
// text that is a prefix of the other comes first.
int canonical_oid_compare(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < common && a[k] == b[k]) ++k;
  if (k == common) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  const std::size_t start = k == 0 ? 0 : a.rfind('.', k - 1) + 1;  // npos + 1 is 0
  const std::size_t a_end = std::min(a.find('.', k), a.size());
  const std::size_t b_end = std::min(b.find('.', k), b.size());
  if (a_end - start != b_end - start) return a_end < b_end ? -1 : 1;
  return a[k] < b[k] ? -1 : 1;
}

bool ordered_before(std::string_view a_oid, std::string_view a_name, std::string_view b_oid,
                    std::string_view b_name) {
  if (a_oid != b_oid) {
    OidNumbers a(a_oid), b(b_oid);
    for (;;) {
      const auto x = a.next();
      const auto y = b.next();
      if (!x || !y) {
        if (x || y) return !x;  // a prefix first
        break;
      }
      if (*x != *y) return *x < *y;
    }
  }
  return a_name < b_name;
}

std::optional<std::string_view> access_of(std::span<const MibToken> clauses) {
  auto value = clause_value(clauses, "MAX-ACCESS");
  if (!value) value = clause_value(clauses, "ACCESS");
  if (value && !value->empty() && value->front().is_word()) return value->front().text;
  return std::nullopt;
}

// The text of a clause whose value is a quoted string, or none.
std::optional<std::string_view> string_clause(std::span<const MibToken> clauses,
                                              std::string_view keyword) {
  const auto value = clause_value(clauses, keyword);
  if (value && !value->empty() && value->front().kind == MibTokenKind::Str) return value->front().text;
  return std::nullopt;
}

MibKind kind_of_macro(std::string_view macro) {
  if (macro == "NOTIFICATION-TYPE" || macro == "TRAP-TYPE") return MibKind::Notification;
  if (macro == "OBJECT-GROUP" || macro == "NOTIFICATION-GROUP" || macro == "MODULE-COMPLIANCE" ||
      macro == "AGENT-CAPABILITIES") {
    return MibKind::Conformance;
  }
  return MibKind::Node;
}

// A text kept in the arena as an object's optional text.
std::optional<std::string_view> text_or_none(std::string_view kept) {
  if (kept.data() == nullptr) return std::nullopt;
  return kept;
}

// What the objects of a set view: the texts kept from the files and the OIDs, and the INDEX
// words of every row.
struct MibTexts {
  TextArena arena;
  std::vector<std::string_view> index_words;
};

// What a definition's object is made of, kept once its file has been read (its OID comes
// later, and a scalar under a row is told from a column later too). Texts are in the arena,
// without data when absent; the INDEX words are a run of the reader's list of them.
struct ObjectClauses {
  std::string_view name, module;
  std::string_view syntax, access, units, description;
  std::string_view augments;  // the first word of AUGMENTS
  std::uint32_t index_begin = 0;
  std::uint32_t index_count = 0;
  MibKind kind = MibKind::Node;
  MibValueForm value_form = MibValueForm::Unknown;  // found once every file is read
  std::uint8_t sizes = 0;  // the SIZE its SYNTAX writes (MibOctetSize bits)
  std::uint32_t file = 0;  // its position among the files read
  MibTextPlace description_place;  // when descriptions are kept as places
};

}  // namespace

bool mib_object_order(const MibObject& a, const MibObject& b) {
  return ordered_before(a.oid, a.name, b.oid, b.name);
}

struct MibReader::State {
  Options options;
  std::shared_ptr<MibTexts> texts = std::make_shared<MibTexts>();  // handed to the set
  TextArena& arena = texts->arena;
  std::vector<std::string_view>& index_words = texts->index_words;  // of every INDEX clause
  MibScan scan;  // its texts kept in the arena
  BlockList<ObjectClauses> objects;  // per definition
  std::vector<MibToken> tokens;  // the file being read
  std::vector<std::string> cut_short;  // a warning per file whose reading stopped short
  // The file being read: its text, its position among the files, and what its objects keep
  // of their descriptions.
  std::string_view text;
  std::uint32_t file = 0;
  Descriptions descriptions = Descriptions::Text;

  // What an object keeps of its description.
  void keep_description(ObjectClauses& c, std::span<const MibToken> clauses) {
    if (descriptions == Descriptions::None) return;
    const auto d = string_clause(clauses, "DESCRIPTION");
    if (!d) return;
    if (descriptions == Descriptions::Place) {
      c.description_place = {file, static_cast<std::uint32_t>(d->data() - text.data()),
                             static_cast<std::uint32_t>(d->size()), mib_text_digest(*d)};
    } else {
      c.description = arena.keep_written(d->size(), [&](char* out) { return fold_white_space(*d, out); });
    }
  }

  ObjectClauses read_clauses(const MibDefinition& def) {
    ObjectClauses c;
    c.name = def.name;
    c.module = def.module;
    c.file = file;
    const auto syntax = clause_value(def.clauses, "SYNTAX");
    if (syntax) {
      c.syntax = arena.keep(syntax_text(*syntax));
      c.sizes = mib_octet_sizes(*syntax);
    }
    c.access = arena.keep_if(access_of(def.clauses));
    c.units = arena.keep_if(string_clause(def.clauses, "UNITS"));
    keep_description(c, def.clauses);
    c.index_begin = static_cast<std::uint32_t>(index_words.size());
    if (const auto index = clause_value(def.clauses, "INDEX")) {
      for (const std::string_view word : mib::index_words(*index)) index_words.push_back(arena.keep(word));
    }
    c.index_count = static_cast<std::uint32_t>(index_words.size() - c.index_begin);
    if (const auto value = clause_value(def.clauses, "AUGMENTS")) {
      const auto words = mib::index_words(*value);
      if (!words.empty()) c.augments = arena.keep(words.front());
    }
    if (def.macro_name == "OBJECT-TYPE") {
      if (syntax && c.syntax.starts_with("SEQUENCE OF")) {
        c.kind = MibKind::Table;
      } else if (c.index_count != 0 || c.augments.data() != nullptr) {
        c.kind = MibKind::Row;
      } else {
        c.kind = MibKind::Scalar;
      }
    } else {
      c.kind = kind_of_macro(def.macro_name);
    }
    return c;
  }

  // Resolves every definition: the unresolved ones and the warnings into `out`, the columns
  // told from the scalars. Returns the OIDs, one per definition (without data when none).
  std::vector<std::string_view> resolve(MibSet& out);
  // The objects of the definitions resolved, in reading order, into `out` (and with places,
  // where their descriptions lie into `places`); the clauses go.
  void make_objects(const std::vector<std::string_view>& oids, std::vector<MibObject>& out,
                    std::vector<MibTextPlace>& places);
};

namespace {

constexpr std::size_t kReservedTokens = std::size_t{1} << 16;

// Puts `items` in the order of `order` (a permutation of their positions) by swaps.
template <class T>
void apply_order(std::vector<T>& items, std::vector<std::size_t> order) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t current = i;
    while (order[current] != i) {  // the cycle through i
      const std::size_t next = order[current];
      std::swap(items[current], items[next]);
      order[current] = current;
      current = next;
    }
    order[current] = current;
  }
}

// One warning for each module that defines a name at another OID than the first module that
// defines it (in reading order).
void warn_conflicts(const MibScan& scan, const MibNameScope& scope, const MibResolution& res,
                    std::vector<std::string>& warnings) {
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    if (!scope.is_first_of_several(d)) continue;  // each name once, at its first definition
    std::unordered_set<std::string_view> modules;
    std::optional<std::size_t> first;
    for (const std::size_t e : scope.all(scan.definitions[d].name)) {
      if (!res.resolved(e) || !modules.insert(scan.definitions[e].module).second) continue;
      if (!first) {
        first = e;
        continue;
      }
      const MibDefinition& a = scan.definitions[*first];
      const std::string_view first_oid = res.oid[*first];
      if (first_oid != res.oid[e]) {
        warnings.push_back(std::string(a.name) + " is " + std::string(first_oid) + " in " + std::string(a.module) +
                           " but " + std::string(res.oid[e]) + " in " + std::string(scan.definitions[e].module) +
                           "; each module's objects are placed under its own");
      }
    }
  }
}

// Turns the scalars directly under a row into columns, and gives a row that AUGMENTS another
// that row's index list (following a chain of augmenting rows a bounded number of links).
// Every object with AUGMENTS counts as a row for its children.
void find_columns(const MibScan& scan, const MibNameScope& scope, const MibResolution& res,
                  BlockList<ObjectClauses>& objects) {
  struct IndexRun {
    std::uint32_t begin = 0, count = 0;
  };
  std::unordered_map<std::size_t, IndexRun> rows;
  for (std::size_t d = 0; d < objects.size(); ++d) {
    if (res.resolved(d) && objects[d].kind == MibKind::Row) rows[d] = {objects[d].index_begin, objects[d].index_count};
  }
  std::vector<std::pair<std::size_t, IndexRun>> augmented;
  for (std::size_t d = 0; d < objects.size(); ++d) {
    if (!res.resolved(d) || objects[d].augments.data() == nullptr) continue;
    IndexRun list;
    std::optional<std::size_t> target =
        scope.find(objects[d].augments, objects[d].module, scan.definitions[d].unit);
    for (int link = 0; target && res.resolved(*target) && link < kMaxParentDepth; ++link) {
      const ObjectClauses& t = objects[*target];
      if (t.augments.data() == nullptr || t.index_count != 0) {
        if (const auto row = rows.find(*target); row != rows.end()) list = row->second;
        break;
      }
      target = scope.find(t.augments, scan.definitions[*target].module, scan.definitions[*target].unit);
    }
    augmented.emplace_back(d, list);
  }
  for (const auto& [d, list] : augmented) {
    if (objects[d].kind == MibKind::Row) {
      objects[d].index_begin = list.begin;
      objects[d].index_count = list.count;
    }
    rows[d] = {};  // only its presence counts from here on
  }
  for (std::size_t d = 0; d < objects.size(); ++d) {
    const auto& parent = res.parent_definition[d];
    if (objects[d].kind == MibKind::Scalar && parent && rows.contains(*parent)) objects[d].kind = MibKind::Column;
  }
}

// What the value of each object with a SYNTAX is, by the types of every file read.
void find_value_forms(const MibScan& scan, const MibNameScope& scope, const MibResolution& res,
                      BlockList<ObjectClauses>& objects) {
  const MibTypeScope types(scan, scope);
  for (std::size_t d = 0; d < objects.size(); ++d) {
    ObjectClauses& c = objects[d];
    if (!res.resolved(d) || c.syntax.data() == nullptr) continue;
    c.value_form = types.form_of(c.syntax.substr(0, c.syntax.find_first_of(" (")), c.sizes, scan.definitions[d].unit);
  }
}

// One warning for each file whose text stops being read as its author meant it, or that
// holds a NUL byte.
std::string cut_short_warning(std::string_view file, std::string_view text, const MibTextFault& fault) {
  std::string_view reason;
  switch (fault.kind) {
    case MibTextFault::Kind::OpenString:
      reason = "a string that begins there has no closing quote";
      break;
    case MibTextFault::Kind::OpenLiteral:
      reason = "a quoted literal that begins there has no closing apostrophe";
      break;
    case MibTextFault::Kind::CommentPastCarriageReturn:
      reason = "a comment there runs on past a line ended by a carriage return alone";
      break;
    case MibTextFault::Kind::Utf16:
      reason = "the file is UTF-16, not UTF-8";
      break;
    case MibTextFault::Kind::Utf32:
      reason = "the file is UTF-32, not UTF-8";
      break;
    case MibTextFault::Kind::NulByte:
      // Nothing was lost: the byte is passed over like any other control character.
      return std::string(file) + ": line " + std::to_string(mib_line_at(text, fault.offset)) +
             " holds a NUL byte, which is no part of MIB text; reading went on past it";
  }
  return std::string(file) + ": reading stopped at line " + std::to_string(mib_line_at(text, fault.offset)) + ": " +
         std::string(reason);
}

// Whether two runs of definitions give the same names, parents and arcs.
bool same_definitions(const MibScan& scan, const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const MibDefinition& x = scan.definitions[a[i]];
    const MibDefinition& y = scan.definitions[b[i]];
    if (x.name != y.name || x.macro_name != y.macro_name || x.value.parent != y.value.parent ||
        x.value.arcs != y.value.arcs || x.value.bad_arc != y.value.bad_arc) {
      return false;
    }
  }
  return true;
}

// The warning for a module declared by `units` (two or more) with different definitions. It
// names the files; when a file declares the module more than once, "line N of FILE" for
// every place.
std::string module_warning(const MibScan& scan, std::string_view module, const std::vector<std::uint32_t>& units) {
  // The units are in reading order, so those of one file follow one another.
  bool twice_in_a_file = false;
  for (std::size_t i = 1; i < units.size(); ++i) twice_in_a_file |= scan.units[units[i]].file == scan.units[units[i - 1]].file;
  std::string text = "module " + std::string(module) + " is defined differently " + (twice_in_a_file ? "at " : "in ");
  std::string place;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const MibUnit& unit = scan.units[units[i]];
    place = std::string(scan.files[unit.file]);
    if (twice_in_a_file) place = "line " + std::to_string(unit.line) + " of " + place;
    if (i > 0) text += i + 1 == units.size() ? " and " : ", ";
    text += place;
  }
  if (twice_in_a_file) {
    text += "; the objects of each are placed under its own definitions, and another module's use of a name ";
    return text + (units.size() == 2 ? "that both define resolves to the one at " + place
                                     : "resolves to the last of these that defines it");
  }
  text += "; each file's objects are placed under its own definitions, and another module's use of a name ";
  return text + (units.size() == 2 ? "that both define resolves to " + place + "'s"
                                   : "resolves to the last of these files that defines it");
}

// One warning for each module name declared twice or more (by two files, or twice in one)
// with different definitions: each declaration's definitions resolve within it first, and
// another module's use of a name goes to the last declaration that defines it.
void warn_modules_defined_twice(const MibScan& scan, std::vector<std::string>& warnings) {
  // The units that declare each module, in reading order; most modules have one.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> units;
  std::vector<std::string_view> repeated;  // modules declared twice or more, in reading order
  for (std::size_t u = 0; u < scan.units.size(); ++u) {
    if (!scan.units[u].declared) continue;
    auto& list = units[scan.units[u].module];
    list.push_back(static_cast<std::uint32_t>(u));
    if (list.size() == 2) repeated.push_back(scan.units[u].module);
  }
  if (repeated.empty()) return;
  // The definitions of each unit of those modules.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> runs;
  for (const std::string_view module : repeated) {
    for (const std::uint32_t u : units[module]) runs[u];
  }
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    if (const auto it = runs.find(scan.definitions[d].unit); it != runs.end()) it->second.push_back(d);
  }
  for (const std::string_view module : repeated) {
    const std::vector<std::uint32_t>& list = units[module];
    const std::vector<std::size_t>& first = runs[list.front()];
    if (std::all_of(list.begin(), list.end(), [&](std::uint32_t u) { return same_definitions(scan, first, runs[u]); })) {
      continue;
    }
    warnings.push_back(module_warning(scan, module, list));
  }
}

}  // namespace

std::string mib_unresolved_text(const MibUnresolved& u) {
  std::string out = u.name + " (" + u.module + ")";
  switch (u.cause) {
    case MibUnresolvedCause::ParentUndefined:
      return out + " is under " + u.parent + ", which no given file defines";
    case MibUnresolvedCause::ParentUnresolved:
      return out + " is under " + u.parent + ", which is unresolved";
    case MibUnresolvedCause::Cycle:
      return out + " is under " + u.parent + ", whose chain of parents leads back to " + u.name;
    case MibUnresolvedCause::TooDeep:
      return out + " is under " + u.parent + ", past the " + std::to_string(kMaxParentDepth) +
             " links of parents that are followed";
    case MibUnresolvedCause::TooLong:
      return out + ", whose OID would have " + std::to_string(u.length) + " sub-identifiers, more than the " +
             std::to_string(kMaxOidLength) + " that SMI allows";
    case MibUnresolvedCause::BadArc:
      return out + ", whose arc " + u.arc + " is not a number from 0 to 4294967295";
  }
  return out;
}

MibReader::MibReader() : MibReader(Options{}) {}
MibReader::MibReader(Options options) : state_(std::make_unique<State>()) { state_->options = options; }
MibReader::~MibReader() = default;

void MibReader::add(std::string_view name, std::string_view text) { add(name, text, true); }

void MibReader::add(std::string_view name, std::string_view text, bool text_is_file) {
  State& s = *state_;
  s.text = text;
  s.file = static_cast<std::uint32_t>(s.scan.files.size());
  // Places only in a text that its file holds as it is, at offsets they can hold.
  s.descriptions = s.options.descriptions;
  if (s.descriptions == Descriptions::Place && (!text_is_file || text.size() > UINT32_MAX)) {
    s.descriptions = Descriptions::Text;
  }
  if (s.tokens.capacity() == 0) s.tokens.reserve(kReservedTokens);
  s.tokens.clear();
  if (const auto fault = tokenize_mib(text, s.tokens)) s.cut_short.push_back(cut_short_warning(name, text, *fault));
  const std::size_t first_module = s.scan.modules.size();
  const std::size_t first_unit = s.scan.units.size();
  const std::size_t first_import = s.scan.imports.size();
  const std::size_t first_type = s.scan.types.size();
  const std::size_t first = s.scan.definitions.size();
  scan_mib_definitions(name, s.tokens, s.scan);
  // The objects' clauses are read now, while the tokens are at hand; the names that stay are
  // copied out of the text.
  std::string_view module_seen, module_kept;
  auto keep_module = [&](std::string_view module) {
    if (module.data() != module_seen.data() || module.size() != module_seen.size()) {
      module_seen = module;
      module_kept = s.arena.keep(module);
    }
    return module_kept;
  };
  for (std::size_t d = first; d < s.scan.definitions.size(); ++d) {
    MibDefinition& def = s.scan.definitions[d];
    def.module = keep_module(def.module);
    def.name = s.arena.keep(def.name);
    if (def.value.parent) def.value.parent = s.arena.keep(*def.value.parent);
    if (def.value.bad_arc) def.value.bad_arc = s.arena.keep(*def.value.bad_arc);
    s.objects.push_back(s.read_clauses(def));
    def.clauses = {};
  }
  s.scan.files.back() = s.arena.keep(s.scan.files.back());
  for (std::size_t m = first_module; m < s.scan.modules.size(); ++m) {
    s.scan.modules[m] = keep_module(s.scan.modules[m]);
  }
  const std::span<MibUnit> units = std::span(s.scan.units).subspan(first_unit);
  mib_unit_lines(text, units);
  for (MibUnit& unit : units) unit.module = keep_module(unit.module);
  for (std::size_t i = first_import; i < s.scan.imports.size(); ++i) {
    MibImport& import = s.scan.imports[i];
    import.name = s.arena.keep(import.name);
    import.from = s.arena.keep(import.from);
  }
  for (std::size_t i = first_type; i < s.scan.types.size(); ++i) {
    MibTypeAssignment& type = s.scan.types[i];
    type.name = s.arena.keep(type.name);
    type.syntax = s.arena.keep(type.syntax);
    if (type.display_hint.data() != nullptr) type.display_hint = s.arena.keep(type.display_hint);
  }
}

namespace {

// A MibUnresolved for each definition that did not resolve, in reading order.
void list_unresolved(const MibScan& scan, const MibResolution& res, std::vector<MibUnresolved>& out) {
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    const MibDefinition& def = scan.definitions[d];
    if (res.resolved(d)) continue;
    MibUnresolved& u = out.emplace_back();
    u.name = def.name;
    u.module = def.module;
    u.parent = def.value.parent.value_or(std::string_view());
    u.cause = res.cause[d];
    if (def.value.bad_arc) u.arc = *def.value.bad_arc;
    if (const auto too_long = res.too_long.find(d); too_long != res.too_long.end()) u.length = too_long->second;
  }
}

// Puts the objects in order: by numeric OID, then by name, reading order kept among equals;
// `places`, unless empty, index by index with them.
void sort_objects(std::vector<MibObject>& objects, std::vector<MibTextPlace>& places) {
  struct Key {
    std::string_view oid;
    std::size_t i;
  };
  std::vector<Key> keys;
  keys.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) keys.push_back({objects[i].oid, i});
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (const int c = canonical_oid_compare(a.oid, b.oid); c != 0) return c < 0;
    const std::string_view x = objects[a.i].name;
    const std::string_view y = objects[b.i].name;
    return x != y ? x < y : a.i < b.i;
  });
  std::vector<std::size_t> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].i;
  keys = std::vector<Key>();
  if (!places.empty()) apply_order(places, order);
  apply_order(objects, std::move(order));
}

}  // namespace

std::vector<std::string_view> MibReader::State::resolve(MibSet& out) {
  const MibNameScope scope(scan);
  MibResolution res = resolve_definitions(scan, scope, arena);
  list_unresolved(scan, res, out.unresolved);
  out.warnings = std::move(cut_short);
  warn_modules_defined_twice(scan, out.warnings);
  warn_conflicts(scan, scope, res, out.warnings);
  find_columns(scan, scope, res, objects);
  find_value_forms(scan, scope, res, objects);
  return std::move(res.oid);
}

void MibReader::State::make_objects(const std::vector<std::string_view>& oids, std::vector<MibObject>& out,
                                    std::vector<MibTextPlace>& places) {
  const auto count = static_cast<std::size_t>(
      std::count_if(oids.begin(), oids.end(), [](std::string_view oid) { return oid.data() != nullptr; }));
  out.reserve(count);
  const bool with_places = options.descriptions == Descriptions::Place;
  if (with_places) places.reserve(count);
  for (std::size_t d = 0; d < oids.size(); ++d) {
    if (oids[d].data() != nullptr) {
      if (with_places) places.push_back(objects[d].description_place);
      const ObjectClauses& c = objects[d];
      MibObject& o = out.emplace_back();
      o.name = c.name;
      o.module = c.module;
      o.oid = oids[d];
      o.kind = c.kind;
      o.value_form = c.value_form;
      o.file = c.file;
      o.position = static_cast<std::uint32_t>(d);
      o.syntax = text_or_none(c.syntax);
      o.access = text_or_none(c.access);
      o.units = text_or_none(c.units);
      o.index = std::span(index_words).subspan(c.index_begin, c.index_count);
      o.description = text_or_none(c.description);
    }
    // Each block of clauses goes once its objects are made.
    if ((d + 1) % BlockList<ObjectClauses>::kBlock == 0) objects.release_block_of(d);
  }
  objects = BlockList<ObjectClauses>();
}

MibSet MibReader::finish() {
  // Everything read is dropped at the end, the reader left empty as it was made.
  const std::unique_ptr<State> state = std::exchange(state_, std::make_unique<State>());
  state_->options = state->options;
  State& s = *state;
  MibSet out;
  out.files.assign(s.scan.files.begin(), s.scan.files.end());
  out.modules.assign(s.scan.modules.begin(), s.scan.modules.end());
  // Per definition, its OID in the arena; without data when unresolved.
  std::vector<std::string_view> oids = s.resolve(out);
  // What remains is in the objects' clauses. The definitions were many small blocks: they
  // are handed back to the system before the objects take their place.
  s.scan = MibScan();
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  std::vector<MibObject> objects;
  s.make_objects(oids, objects, out.description_places);
  oids = std::vector<std::string_view>();
  sort_objects(objects, out.description_places);
  out.objects = std::move(objects);
  out.storage = std::move(s.texts);
  return out;
}

MibSet read_mib_module(std::span<const MibSource> files) {
  MibReader reader;
  for (const MibSource& file : files) reader.add(file.name, file.text);
  return reader.finish();
}

}  // namespace hv::mib
