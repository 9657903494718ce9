#include "hv/mib/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <unordered_map>

#include "chars.hpp"
#include "clauses.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"
#include "resolve.hpp"
#include "scan.hpp"

namespace hv::mib {

namespace {

// The numbers of an OID text: each part between dots that reads as an unsigned 64-bit
// decimal number, in order; other parts are left out.
std::vector<std::uint64_t> oid_numbers(std::string_view oid) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (start <= oid.size()) {
    std::size_t dot = oid.find('.', start);
    if (dot == std::string_view::npos) dot = oid.size();
    const std::string_view part = oid.substr(start, dot - start);
    std::uint64_t v = 0;
    bool ok = !part.empty();
    for (const char c : part) {
      if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok) out.push_back(v);
    start = dot + 1;
  }
  return out;
}

bool ordered_before(const std::vector<std::uint64_t>& a_oid, std::string_view a_name,
                    const std::vector<std::uint64_t>& b_oid, std::string_view b_name) {
  if (a_oid != b_oid) return a_oid < b_oid;  // element by element, a prefix first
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

// An object while it is built: its definition and the first AUGMENTS word, if any.
struct Building {
  MibObject object;
  std::size_t definition;
  std::optional<std::string_view> augments;
};

Building build_object(const MibDefinition& def, std::size_t index, std::string oid) {
  Building b{MibObject{}, index, std::nullopt};
  MibObject& o = b.object;
  o.name = def.name;
  o.module = def.module;
  o.oid = std::move(oid);
  if (const auto syntax = clause_value(def.clauses, "SYNTAX")) o.syntax = syntax_text(*syntax);
  o.access = access_of(def.clauses);
  if (const auto units = string_clause(def.clauses, "UNITS")) o.units = std::string(*units);
  if (const auto d = string_clause(def.clauses, "DESCRIPTION")) o.description = fold_white_space(*d);
  if (const auto index = clause_value(def.clauses, "INDEX")) o.index = index_words(*index);
  if (const auto augments = clause_value(def.clauses, "AUGMENTS")) {
    for (const MibToken& t : *augments) {
      if (t.is_word() && t.text != "IMPLIED") {
        b.augments = t.text;
        break;
      }
    }
  }
  if (def.value.parent) o.parent = std::string(*def.value.parent);
  if (def.macro_name == "OBJECT-TYPE") {
    if (o.syntax && o.syntax->starts_with("SEQUENCE OF")) {
      o.kind = MibKind::Table;
    } else if (!o.index.empty() || b.augments) {
      o.kind = MibKind::Row;
    } else {
      o.kind = MibKind::Scalar;
    }
  } else {
    o.kind = kind_of_macro(def.macro_name);
  }
  return b;
}

// One warning for each module that defines a name at another OID than the first module that
// defines it (in reading order).
void warn_conflicts(const MibScan& scan, const MibNameScope& scope, const MibResolution& res,
                    std::vector<std::string>& warnings) {
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    const auto& defs = scope.all(scan.definitions[d].name);
    if (defs.size() < 2 || defs.front() != d) continue;  // each name once, at its first definition
    struct First {
      std::string_view module;
      const std::string* oid;
    };
    std::vector<First> modules;
    for (const std::size_t e : defs) {
      if (!res.oid[e]) continue;
      const std::string_view module = scan.definitions[e].module;
      if (std::any_of(modules.begin(), modules.end(), [&](const First& f) { return f.module == module; })) {
        continue;
      }
      modules.push_back({module, &*res.oid[e]});
      const First& first = modules.front();
      if (*first.oid != *res.oid[e]) {
        warnings.push_back(std::string(scan.definitions[d].name) + " is " + *first.oid + " in " +
                           std::string(first.module) + " but " + *res.oid[e] + " in " +
                           std::string(module) + "; each module's objects are placed under its own");
      }
    }
  }
}

}  // namespace

bool mib_object_order(const MibObject& a, const MibObject& b) {
  return ordered_before(oid_numbers(a.oid), a.name, oid_numbers(b.oid), b.name);
}

MibSet read_mib_module(std::span<const MibSource> files) {
  std::vector<std::vector<MibToken>> tokens;
  tokens.reserve(files.size());
  MibScan scan;
  for (const MibSource& file : files) {
    tokens.push_back(tokenize_mib(file.text));
    scan_mib_definitions(file.name, tokens.back(), scan);
  }
  const MibNameScope scope(scan);
  MibResolution res = resolve_definitions(scan, scope);

  MibSet out;
  out.modules.assign(scan.modules.begin(), scan.modules.end());
  std::vector<Building> kept;
  kept.reserve(scan.definitions.size());
  for (std::size_t d = 0; d < scan.definitions.size(); ++d) {
    const MibDefinition& def = scan.definitions[d];
    if (!res.oid[d]) {
      out.unresolved.push_back({std::string(def.name), std::string(def.module),
                                std::string(def.value.parent.value_or(std::string_view()))});
      if (def.value.bad_arc) {
        out.warnings.push_back(std::string(def.name) + " (" + std::string(def.module) + "): arc " +
                               std::string(*def.value.bad_arc) + " is not a number from 0 to 4294967295");
      }
      continue;
    }
    kept.push_back(build_object(def, d, *res.oid[d]));
  }
  warn_conflicts(scan, scope, res, out.warnings);

  // Rows by definition, with their INDEX lists; a row that AUGMENTS another takes that row's
  // list (following a chain of augmenting rows a bounded number of links).
  std::unordered_map<std::size_t, const Building*> by_definition;
  std::unordered_map<std::size_t, std::vector<std::string>> rows;
  for (const Building& b : kept) {
    by_definition[b.definition] = &b;
    if (b.object.kind == MibKind::Row) rows[b.definition] = b.object.index;
  }
  std::unordered_map<std::size_t, std::vector<std::string>> augmented;
  for (const Building& b : kept) {
    if (!b.augments) continue;
    std::vector<std::string> list;
    std::optional<std::size_t> target = scope.find(*b.augments, scan.definitions[b.definition].module);
    for (int link = 0; target && link < kMaxParentDepth; ++link) {
      const auto found = by_definition.find(*target);
      if (found == by_definition.end()) break;
      const Building& t = *found->second;
      if (!t.augments || !t.object.index.empty()) {
        if (const auto row = rows.find(*target); row != rows.end()) list = row->second;
        break;
      }
      target = scope.find(*t.augments, scan.definitions[t.definition].module);
    }
    augmented[b.definition] = std::move(list);
  }
  for (auto& [definition, list] : augmented) rows[definition] = std::move(list);

  for (Building& b : kept) {
    MibObject& o = b.object;
    if (o.kind == MibKind::Scalar) {
      const auto& parent = res.parent_definition[b.definition];
      if (parent && rows.contains(*parent)) o.kind = MibKind::Column;
    } else if (o.kind == MibKind::Row) {
      const auto row = rows.find(b.definition);
      o.index = row == rows.end() ? std::vector<std::string>{} : row->second;
    }
  }

  // Sorted by numeric OID, then name; a stable sort keeps reading order among equals.
  std::vector<std::vector<std::uint64_t>> keys;
  keys.reserve(kept.size());
  for (const Building& b : kept) keys.push_back(oid_numbers(b.object.oid));
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ordered_before(keys[a], kept[a].object.name, keys[b], kept[b].object.name);
  });
  out.objects.reserve(kept.size());
  for (const std::size_t i : order) out.objects.push_back(std::move(kept[i].object));
  return out;
}

std::string read_mib_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const hv::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw hv::Error(path.string() + ": " + hv::os_error_text(errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes) + 1);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw hv::Error(path.string() + ": " + hv::os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) {
      throw hv::Error(path.string() + ": larger than " + std::to_string(max_bytes) +
                      " bytes, the limit for a MIB file");
    }
  }
  return hv::core::is_valid_utf8(bytes) ? bytes : hv::core::to_valid_utf8(bytes);
}

}  // namespace hv::mib
