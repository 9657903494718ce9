#include "hv/mib/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "chars.hpp"
#include "clauses.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"
#include "resolve.hpp"
#include "scan.hpp"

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

// The same order for OIDs as the reader writes them (decimal numbers without leading zeros
// joined by dots), read from where the two texts first differ: within that number the one
// with fewer digits is smaller, and at equal length the differing digit decides.
bool canonical_ordered_before(std::string_view a_oid, std::string_view a_name, std::string_view b_oid,
                              std::string_view b_name) {
  const std::size_t common = std::min(a_oid.size(), b_oid.size());
  const std::size_t k = static_cast<std::size_t>(
      std::mismatch(a_oid.begin(), a_oid.begin() + common, b_oid.begin()).first - a_oid.begin());
  if (k == common) {
    if (a_oid.size() != b_oid.size()) return a_oid.size() < b_oid.size();  // a prefix first
    return a_name < b_name;
  }
  const std::size_t start = k == 0 ? 0 : a_oid.rfind('.', k - 1) + 1;  // npos + 1 is 0
  const std::size_t a_end = std::min(a_oid.find('.', k), a_oid.size());
  const std::size_t b_end = std::min(b_oid.find('.', k), b_oid.size());
  if (a_end - start != b_end - start) return a_end < b_end;
  return a_oid[k] < b_oid[k];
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

std::optional<std::string> access_of(std::span<const MibToken> clauses) {
  auto value = clause_value(clauses, "MAX-ACCESS");
  if (!value) value = clause_value(clauses, "ACCESS");
  if (value && !value->empty() && value->front().is_word()) return std::string(value->front().text);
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

// The object of a definition as its clauses give it (its OID comes later), and the first
// word of its AUGMENTS clause. Scalars under a row are told from columns later, too.
MibObject read_object(const MibDefinition& def, std::optional<std::string_view>& augments) {
  MibObject o;
  o.name = def.name;
  o.module = def.module;
  if (const auto syntax = clause_value(def.clauses, "SYNTAX")) o.syntax = syntax_text(*syntax);
  o.access = access_of(def.clauses);
  if (const auto units = string_clause(def.clauses, "UNITS")) o.units = std::string(*units);
  if (const auto index = clause_value(def.clauses, "INDEX")) o.index = index_words(*index);
  if (const auto d = string_clause(def.clauses, "DESCRIPTION")) o.description = fold_white_space(*d);
  if (def.value.parent) o.parent = std::string(*def.value.parent);
  augments.reset();
  if (const auto value = clause_value(def.clauses, "AUGMENTS")) {
    for (const MibToken& t : *value) {
      if (t.is_word() && t.text != "IMPLIED") {
        augments = t.text;
        break;
      }
    }
  }
  if (def.macro_name == "OBJECT-TYPE") {
    if (o.syntax && o.syntax->starts_with("SEQUENCE OF")) {
      o.kind = MibKind::Table;
    } else if (!o.index.empty() || augments) {
      o.kind = MibKind::Row;
    } else {
      o.kind = MibKind::Scalar;
    }
  } else {
    o.kind = kind_of_macro(def.macro_name);
  }
  return o;
}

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
    const MibDefinition* first = nullptr;
    for (const std::size_t e : scope.all(scan.definitions[d].name)) {
      if (!res.oid[e] || !modules.insert(scan.definitions[e].module).second) continue;
      if (first == nullptr) {
        first = &scan.definitions[e];
        continue;
      }
      const std::string& first_oid = *res.oid[static_cast<std::size_t>(first - scan.definitions.data())];
      if (first_oid != *res.oid[e]) {
        warnings.push_back(std::string(first->name) + " is " + first_oid + " in " + std::string(first->module) +
                           " but " + *res.oid[e] + " in " + std::string(scan.definitions[e].module) +
                           "; each module's objects are placed under its own");
      }
    }
  }
}

}  // namespace

bool mib_object_order(const MibObject& a, const MibObject& b) {
  return ordered_before(a.oid, a.name, b.oid, b.name);
}

// Copies of the texts that outlive the file they come from, in blocks that never move.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t size = std::max<std::size_t>(text.size(), 16384);
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct MibReader::State {
  TextArena arena;
  MibScan scan;  // its texts kept in the arena
  std::vector<MibObject> objects;  // one per definition until the unresolved are dropped
  std::vector<std::optional<std::string_view>> augments;  // per definition: first AUGMENTS word
  std::vector<MibToken> tokens;  // the file being read
};

// Room reserved up front: only the memory used is touched, and the lists do not move while a
// usual set of modules is read.
constexpr std::size_t kReservedDefinitions = 4096;
constexpr std::size_t kReservedTokens = std::size_t{1} << 16;

MibReader::MibReader() : state_(std::make_unique<State>()) {}
MibReader::~MibReader() = default;

void MibReader::add(std::string_view name, std::string_view text) {
  State& s = *state_;
  if (s.objects.capacity() == 0) {
    s.objects.reserve(kReservedDefinitions);
    s.scan.definitions.reserve(kReservedDefinitions);
    s.augments.reserve(kReservedDefinitions);
    s.tokens.reserve(kReservedTokens);
  }
  s.tokens.clear();
  tokenize_mib(text, s.tokens);
  const std::size_t first_module = s.scan.modules.size();
  const std::size_t first_import = s.scan.imports.size();
  const std::size_t first = s.scan.definitions.size();
  scan_mib_definitions(name, s.tokens, s.scan);
  // The objects are read from the clauses now, while the tokens are at hand; the names that
  // stay are copied out of the text.
  s.augments.resize(s.scan.definitions.size());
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
    s.objects.push_back(read_object(def, s.augments[d]));
    def.clauses = {};
    def.module = keep_module(def.module);
    def.name = s.arena.keep(def.name);
    if (def.value.parent) def.value.parent = s.arena.keep(*def.value.parent);
    if (def.value.bad_arc) def.value.bad_arc = s.arena.keep(*def.value.bad_arc);
    if (s.augments[d]) s.augments[d] = s.arena.keep(*s.augments[d]);
  }
  for (std::size_t m = first_module; m < s.scan.modules.size(); ++m) {
    s.scan.modules[m] = keep_module(s.scan.modules[m]);
  }
  for (std::size_t i = first_import; i < s.scan.imports.size(); ++i) {
    MibImport& import = s.scan.imports[i];
    import.module = keep_module(import.module);
    import.name = s.arena.keep(import.name);
    import.from = s.arena.keep(import.from);
  }
}

MibSet MibReader::finish() {
  State& s = *state_;
  const MibScan& scan = s.scan;
  std::vector<MibObject>& objects = s.objects;
  const MibNameScope scope(scan);
  MibResolution res = resolve_definitions(scan, scope);

  MibSet out;
  out.modules.assign(scan.modules.begin(), scan.modules.end());
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    const MibDefinition& def = scan.definitions[d];
    if (res.oid[d]) continue;
    out.unresolved.push_back({std::string(def.name), std::string(def.module),
                              std::string(def.value.parent.value_or(std::string_view()))});
    if (def.value.bad_arc) {
      out.warnings.push_back(std::string(def.name) + " (" + std::string(def.module) + "): arc " +
                             std::string(*def.value.bad_arc) + " is not a number from 0 to 4294967295");
    } else if (const auto too_long = res.too_long.find(d); too_long != res.too_long.end()) {
      out.warnings.push_back(std::string(def.name) + " (" + std::string(def.module) + "): its OID would have " +
                             std::to_string(too_long->second) + " sub-identifiers, more than the " +
                             std::to_string(kMaxOidLength) + " that SMI allows");
    }
  }
  warn_conflicts(scan, scope, res, out.warnings);

  // The index list of every resolved row by definition; a row that AUGMENTS another takes that
  // row's list (following a chain of augmenting rows a bounded number of links), and every
  // object with AUGMENTS counts as a row for its children.
  static const std::vector<std::string> kNoIndex;
  const auto& augments = s.augments;
  std::unordered_map<std::size_t, const std::vector<std::string>*> rows;
  for (std::size_t d = 0; d < objects.size(); ++d) {
    if (res.oid[d] && objects[d].kind == MibKind::Row) rows[d] = &objects[d].index;
  }
  std::vector<std::pair<std::size_t, std::vector<std::string>>> augmented;
  for (std::size_t d = 0; d < objects.size(); ++d) {
    if (!res.oid[d] || !augments[d]) continue;
    const std::vector<std::string>* list = &kNoIndex;
    std::optional<std::size_t> target = scope.find(*augments[d], scan.definitions[d].module);
    for (int link = 0; target && res.oid[*target] && link < kMaxParentDepth; ++link) {
      if (!augments[*target] || !objects[*target].index.empty()) {
        if (const auto row = rows.find(*target); row != rows.end()) list = row->second;
        break;
      }
      target = scope.find(*augments[*target], scan.definitions[*target].module);
    }
    augmented.emplace_back(d, *list);
  }
  for (auto& [d, list] : augmented) {
    if (objects[d].kind == MibKind::Row) objects[d].index = std::move(list);
    rows[d] = &kNoIndex;  // only its presence counts from here on
  }
  for (std::size_t d = 0; d < objects.size(); ++d) {
    const auto& parent = res.parent_definition[d];
    if (objects[d].kind == MibKind::Scalar && parent && rows.contains(*parent)) objects[d].kind = MibKind::Column;
  }

  // The resolved objects, with their OIDs, moved to the front in reading order.
  std::size_t kept = 0;
  for (std::size_t d = 0; d < objects.size(); ++d) {
    if (!res.oid[d]) continue;
    objects[d].oid = std::move(*res.oid[d]);
    if (kept != d) objects[kept] = std::move(objects[d]);
    ++kept;
  }
  objects.resize(kept);

  // Sorted by numeric OID, then name; a stable sort keeps reading order among equals.
  std::vector<std::size_t> order(kept);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return canonical_ordered_before(objects[a].oid, objects[a].name, objects[b].oid, objects[b].name);
  });
  apply_order(objects, std::move(order));
  out.objects = std::move(objects);
  state_ = std::make_unique<State>();
  return out;
}

MibSet read_mib_module(std::span<const MibSource> files) {
  MibReader reader;
  for (const MibSource& file : files) reader.add(file.name, file.text);
  return reader.finish();
}

namespace {

// True when every byte is below 0x80, tested eight bytes at a time.
bool all_ascii(std::string_view bytes) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080u) == 0;
}

}  // namespace

void read_mib_file(const std::filesystem::path& path, std::string& bytes, std::size_t max_bytes) {
  // Opened without waiting, so that a FIFO named as a MIB file is refused, not waited on.
  const hv::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw hv::Error(path.string() + ": " + hv::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw hv::Error(path.string() + ": " + hv::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) throw hv::Error(path.string() + ": " + hv::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw hv::Error(path.string() + ": not a regular file");
  const std::size_t expected = std::min(static_cast<std::size_t>(st.st_size), max_bytes);
  // Read straight into the text, one byte more than the limit so that a longer file shows.
  bytes.clear();
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(std::min(std::max(expected + 1, used * 2 + 4096), max_bytes + 1));
      if (used == bytes.size()) {
        throw hv::Error(path.string() + ": larger than " + std::to_string(max_bytes) +
                        " bytes, the limit for a MIB file");
      }
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw hv::Error(path.string() + ": " + hv::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  if (!all_ascii(bytes) && !hv::core::is_valid_utf8(bytes)) bytes = hv::core::to_valid_utf8(bytes);
}

std::string read_mib_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string text;
  read_mib_file(path, text, max_bytes);
  return text;
}

}  // namespace hv::mib
