// The tools of bench/mib_bench.sh.
//
//   hv-mib-bench read [--descriptions] FOLDER...
//     Reads every regular file of the folders (names not beginning with ".") as MIB files, one
//     text buffer serving file after file, resolves them together and prints one line per
//     object as `snmptranslate -Tz` does (quoted name, tabs, quoted OID); the unresolved
//     definitions and the warnings go to standard error. Like snmptranslate, and like `mib`
//     in table mode, it keeps no descriptions unless asked (as `mib -o json` keeps them).
//
//   hv-mib-bench corpus FOLDER COUNT [--wordy N] [REAL_FOLDER...]
//     Fills FOLDER with COUNT MIB files: a copy of every module of the real folders (files
//     whose text holds "DEFINITIONS"), then generated vendor modules up to COUNT, the same on
//     every run: per vendor a structure module under enterprises and product modules that
//     import it and SNMPv2-SMI, -TC, -CONF and INET-ADDRESS-MIB (a few in SMIv1 form), with
//     scalars, tables, notifications, conformance groups and descriptions of varied length
//     (N times as long with --wordy N: a description-heavy set).
//
//   hv-mib-bench nested FILE BYTES
//     Writes a module of one OBJECT-TYPE whose SYNTAX is "x(" repeated to BYTES bytes: each
//     "(" follows a lower-case word, so the SYNTAX text is decided at every one of them.
//
//   hv-mib-bench modules FILE COUNT NAMES [--scalars]
//     Writes COUNT modules into one file, each defining the same NAMES names: "root" under
//     enterprises and o1, o2, ... below it (MOD-1 ... MOD-COUNT; every module places its
//     objects at the same OIDs, so nothing is warned). The names are nodes, kept short so that
//     40,000 modules of 8 stay within the 16 MiB of a MIB file; with --scalars, read-only
//     scalars with a DESCRIPTION.
//
//   hv-mib-bench options [--telegraf] FILE NAME...
//     Reads FILE and prints the objects chosen by the names, one "name oid" line each, as
//     `mib --object` chooses them; with --telegraf the Telegraf SNMP options planned for them.
//
//   hv-mib-bench compare RUNS LABEL1 LABEL2 -- COMMAND1... -- COMMAND2...
//     Runs the two commands alternately (one warm-up run each first), output to /dev/null, and
//     prints for each the median of the wall time, of the processor time (user + system) and
//     of the peak resident memory, and the ratios of the first over the second.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/mib/file.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"

// Generates MIB text, runs the hv::mib reader over files, and times other programs against each
// other. The main function picks one function by the first argument and hands it the argument list
// shifted by two, so argv[0] is that mode's own first argument. The generating modes build each
// file's whole text in memory and store it through write_file; the corpus draws its shapes and
// words from one Random passed from function to function, so the order of draws is part of its
// result. The timing mode starts each command in a child process and reduces the samples to
// medians. Exceptions that a mode lets through end in main as exit code 1, while wrong usage gives
// 2.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- read ----

int read_folders(int argc, char** argv) {
  const bool descriptions = argc > 0 && std::string_view(argv[0]) == "--descriptions";
  if (descriptions) {
    --argc;
    ++argv;
  }
  using Descriptions = hv::mib::MibReader::Descriptions;
  hv::mib::MibReader reader({.descriptions = descriptions ? Descriptions::Text : Descriptions::None});
  try {
    std::string text;
    text.reserve(1 << 20);
    for (int i = 0; i < argc; ++i) {
      std::vector<fs::path> paths;
      for (const auto& entry : fs::directory_iterator(argv[i])) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
          paths.push_back(entry.path());
        }
      }
      // A directory iterator returns entries in no particular order. Sorting within each folder
      // gives the reader the same sequence on every run, with the folders themselves kept in
      // command-line order.
      std::sort(paths.begin(), paths.end());
      for (const auto& path : paths) {
        hv::mib::read_mib_file(path, text);
        reader.add(path.string(), text);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Comes after the last add, because a module may refer to names from a file or folder read
  // later. It stands outside the try block, so an exception from here is reported by main.
  const hv::mib::MibSet set = reader.finish();
  std::string out;
  for (const auto& o : set.objects) {
    out.append("\"").append(o.name).append("\"\t\t\t\"").append(o.oid).append("\"\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  for (const auto& u : set.unresolved) std::fprintf(stderr, "unresolved: %s\n", hv::mib::mib_unresolved_text(u).c_str());
  for (const auto& w : set.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  return 0;
}

// ---- corpus ----

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed step to the state and returns a scrambled copy of it, with unsigned
  // arithmetic wrapping modulo 2^64. The standard distributions are avoided here because their
  // results may differ between library implementations, which would change the generated files.
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // With percent 12 the draw from 1 to 100 succeeds for 1 to 12. It uses up one draw whatever the
  // answer.
  bool chance(int percent) { return in(1, 100) <= percent; }

 private:
  // Adding, removing or moving a single draw changes everything generated after it, so an edit to
  // the generator yields a different corpus.
  std::uint64_t state_;
};

constexpr std::string_view kWords[] = {
    "the",     "number",    "of",       "packets",   "received",   "on",        "this",     "interface",
    "since",   "agent",     "was",      "last",      "restarted",  "value",     "a",        "counter",
    "which",   "wraps",     "when",     "it",        "reaches",    "its",       "maximum",  "entry",
    "table",   "contains",  "one",      "row",       "for",        "each",      "port",     "fan",
    "power",   "supply",    "sensor",   "temperature", "measured", "in",        "degrees",  "status",
    "current", "operational", "state",  "administrative", "is",    "set",       "by",       "manager",
    "and",     "reported",  "to",       "all",       "management", "stations",  "that",     "poll",
    "device",  "chassis",   "module",   "slot",      "link",       "error",     "errors",   "threshold",
    "exceeded", "notification", "sent", "whenever",  "changes",    "or",        "remains",  "above",
    "below",   "configured", "limit",   "seconds",   "octets",     "transmitted", "discarded", "queue",
};

// A description of `words` words over indented lines, as a quoted string.
std::string description(Random& r, int words, std::string_view indent) {
  std::string out = "\"";
  // Characters since the last break, counting one space per word but not the indentation. At 56,
  // the word "packets" would make 63, over 60, so it starts a new line and the count becomes 8.
  std::size_t line = 0;
  for (int i = 0; i < words; ++i) {
    const std::string_view w = kWords[r.next() % std::size(kWords)];
    if (line + w.size() > 60) {
      out += "\n";
      // The break replaces the space between two words. The extra blank after the indentation
      // lines the text up with the first character behind the opening quote.
      out += indent;
      out += ' ';
      line = 0;
    } else if (i > 0) {
      out += ' ';
    }
    out += w;
    line += w.size() + 1;
  }
  return out + ".\"";
}

// The views refer to string literals and the tables of this type in product_mib are static, so
// pointers to their entries stay valid while a module is written.
struct ColumnType {
  std::string_view syntax;  // the SYNTAX text
  std::string_view units;   // empty for none
};

// Takes no Random, so it leaves the draw sequence alone. Product modules import the Mibs node from
// here, so the module name and node name must stay in step with product_mib. Vendor 1 has gv1Root
// at enterprises 60001 and gv1Mibs at enterprises 60001.2, and its product 3 then sits at
// enterprises 60001.2.3.
std::string vendor_smi(int v) {
  const std::string p = "gv" + std::to_string(v);
  std::ostringstream s;
  s << "GEN-V" << v << "-SMI DEFINITIONS ::= BEGIN\n\n"
    << "IMPORTS\n    MODULE-IDENTITY, OBJECT-IDENTITY, enterprises\n        FROM SNMPv2-SMI;\n\n"
    << p << "Root MODULE-IDENTITY\n    LAST-UPDATED \"202401010000Z\"\n    ORGANIZATION \"Vendor " << v
    << "\"\n    CONTACT-INFO \"postmaster@vendor" << v << ".example\"\n"
    << "    DESCRIPTION \"The structure of management information of vendor " << v << ".\"\n"
    << "    ::= { enterprises " << 60000 + v << " }\n\n"
    << p << "Products OBJECT-IDENTITY\n    STATUS current\n    DESCRIPTION \"Product identities.\"\n"
    << "    ::= { " << p << "Root 1 }\n\n"
    << p << "Mibs OBJECT-IDENTITY\n    STATUS current\n    DESCRIPTION \"Management modules.\"\n"
    << "    ::= { " << p << "Root 2 }\n\nEND\n";
  return s.str();
}

// One product module of vendor `v`, SMIv2 or (`v1`) SMIv1, its descriptions `wordy` times as
// long as usual.
std::string product_mib(Random& r, int v, int product, bool v1, int wordy) {
  // Apart from the built-in INTEGER, each type named here must also appear in the SMIv2 IMPORTS
  // below; a new entry needs its import as well.
  static const ColumnType kTypes[] = {
      {"Integer32", ""},         {"Counter32", "packets"},  {"Counter64", "octets"},
      {"Gauge32", "percent"},    {"DisplayString (SIZE (0..255))", ""},
      {"TimeTicks", ""},         {"IpAddress", ""},         {"TruthValue", ""},
      {"MacAddress", ""},        {"Unsigned32 (0..100000)", "milliseconds"},
      {"INTEGER { up(1), down(2), testing(3), unknown(4), dormant(5) }", ""},
  };
  // The same rule ties this table to the SMIv1 IMPORTS. It has no units, since the UNITS clause
  // belongs to SMIv2.
  static const ColumnType kTypesV1[] = {
      {"INTEGER", ""}, {"Counter", ""}, {"Gauge", ""}, {"DisplayString", ""},
      {"TimeTicks", ""}, {"IpAddress", ""}, {"INTEGER { enabled(1), disabled(2) }", ""},
  };
  const std::string pre = "gv" + std::to_string(v) + "p" + std::to_string(product);
  // In ASN.1 a value name begins with a lower-case letter and a type name with an upper-case one.
  // Vendor 2, product 3 therefore gets gv2p3 for objects and Gv2p3 for types.
  std::string type_pre = pre;
  type_pre[0] = 'G';
  const std::string module = "GEN-V" + std::to_string(v) + "-P" + std::to_string(product) + "-MIB";
  std::ostringstream s;
  s << module << " DEFINITIONS ::= BEGIN\n\n";
  // SMIv1 has no MODULE-IDENTITY, so the module's root is a plain OBJECT IDENTIFIER there. Both
  // branches must define the same MIB node under the vendor's Mibs node, because the rest of the
  // module hangs below it.
  if (v1) {
    s << "IMPORTS\n    Counter, Gauge, TimeTicks, IpAddress\n        FROM RFC1155-SMI\n"
      << "    OBJECT-TYPE\n        FROM RFC-1212\n    TRAP-TYPE\n        FROM RFC-1215\n"
      << "    DisplayString\n        FROM RFC1213-MIB\n    gv" << v << "Mibs\n        FROM GEN-V" << v
      << "-SMI;\n\n"
      << pre << "MIB OBJECT IDENTIFIER ::= { gv" << v << "Mibs " << product << " }\n";
  } else {
    s << "IMPORTS\n    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Unsigned32,\n"
      << "    Counter32, Counter64, Gauge32, TimeTicks, IpAddress\n        FROM SNMPv2-SMI\n"
      << "    TEXTUAL-CONVENTION, DisplayString, TruthValue, RowStatus, MacAddress\n        FROM SNMPv2-TC\n"
      << "    MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP\n        FROM SNMPv2-CONF\n"
      << "    InetAddressType, InetAddress\n        FROM INET-ADDRESS-MIB\n"
      << "    gv" << v << "Mibs\n        FROM GEN-V" << v << "-SMI;\n\n"
      << pre << "MIB MODULE-IDENTITY\n    LAST-UPDATED \"202401010000Z\"\n    ORGANIZATION \"Vendor " << v
      << "\"\n    CONTACT-INFO\n        \"Vendor " << v << " support\n         support@vendor" << v
      << ".example\"\n    DESCRIPTION\n        " << description(r, wordy * r.in(20, 120), "        ") << "\n";
    // Counts down so that the newest revision comes first: rev 4 writes 201401010000Z, rev 3
    // writes 201301010000Z. A draw of 0 leaves the module without revisions.
    for (int rev = r.in(0, 4); rev > 0; --rev) {
      s << "    REVISION \"20" << 10 + rev << "01010000Z\"\n    DESCRIPTION\n        "
        << description(r, wordy * r.in(5, 30), "        ") << "\n";
    }
    s << "    ::= { gv" << v << "Mibs " << product << " }\n\n"
      << type_pre << "Status ::= TEXTUAL-CONVENTION\n    STATUS current\n    DESCRIPTION\n        "
      << description(r, wordy * r.in(10, 40), "        ")
      << "\n    SYNTAX INTEGER { ok(1), warning(2), critical(3), unknown(4) }\n\n";
  }
  // SMIv2 notifications go under arc 0, which is the SNMP convention that lets them be mapped to
  // SMIv1 traps. Arc 1 of Objects is taken by the scalars, so tables start at arc 2.
  s << pre << "Notifications OBJECT IDENTIFIER ::= { " << pre << "MIB 0 }\n"
    << pre << "Objects OBJECT IDENTIFIER ::= { " << pre << "MIB 1 }\n"
    << pre << "Conformance OBJECT IDENTIFIER ::= { " << pre << "MIB 2 }\n"
    << pre << "Scalars OBJECT IDENTIFIER ::= { " << pre << "Objects 1 }\n\n";
  // Holds two clauses with the line break and indentation between them; the place that inserts it
  // supplies the indentation of the first line.
  const std::string_view access_ro = v1 ? "ACCESS read-only\n    STATUS mandatory" : "MAX-ACCESS read-only\n    STATUS current";
  const std::string_view access_na =
      v1 ? "ACCESS not-accessible\n    STATUS mandatory" : "MAX-ACCESS not-accessible\n    STATUS current";
  // The return type is spelled out because a lambda would otherwise return a copy, and the column
  // list below stores the address of the result. Each call uses one draw.
  auto pick = [&]() -> const ColumnType& {
    if (v1) return kTypesV1[r.next() % std::size(kTypesV1)];
    return kTypes[r.next() % std::size(kTypes)];
  };
  std::vector<std::string> scalars, columns;
  // The upper bound is drawn once, in the loop's initialiser. Scalar 3 of vendor 1, product 1 ends
  // up at enterprises 60001.2.1.1.1.3.
  for (int i = 1, n = r.in(2, 15); i <= n; ++i) {
    const ColumnType& t = pick();
    const std::string name = pre + "Scalar" + std::to_string(i);
    scalars.push_back(name);
    s << name << " OBJECT-TYPE\n    SYNTAX " << t.syntax << "\n";
    if (!v1 && !t.units.empty()) s << "    UNITS \"" << t.units << "\"\n";
    s << "    " << access_ro << "\n    DESCRIPTION\n        " << description(r, wordy * r.in(8, 60), "        ")
      << "\n    ::= { " << pre << "Scalars " << i << " }\n\n";
  }
  // About one module in four gets 6 to 16 tables and the others 1 to 5, so the set has a few large
  // modules among many small ones.
  const int tables = r.next() % 4 == 0 ? r.in(6, 16) : r.in(1, 5);
  for (int t = 1; t <= tables; ++t) {
    const std::string tp = pre + "T" + std::to_string(t);
    std::string entry_type = tp + "Entry";
    entry_type[0] = 'G';
    // For SMIv1 the test stops before chance is called, so no draw is spent there.
    const bool writable = !v1 && r.chance(30);
    // Two descriptions are drawn within this one expression. Since C++17 the operands of << are
    // evaluated from left to right, so the table's text is drawn before the entry's and the result
    // does not depend on the compiler.
    s << tp << "Table OBJECT-TYPE\n    SYNTAX SEQUENCE OF " << entry_type << "\n    " << access_na
      << "\n    DESCRIPTION\n        " << description(r, wordy * r.in(8, 50), "        ") << "\n    ::= { " << pre
      << "Objects " << t + 1 << " }\n\n"
      << tp << "Entry OBJECT-TYPE\n    SYNTAX " << entry_type << "\n    " << access_na
      << "\n    DESCRIPTION\n        " << description(r, wordy * r.in(8, 40), "        ") << "\n    INDEX { " << tp
      << "Index }\n    ::= { " << tp << "Table 1 }\n\n";
    // This is the number of the last typed column; column 1 is the index, so 3 to 28 gives between
    // 2 and 27 columns drawn from the type tables. They are chosen before anything is written
    // because the SEQUENCE lists them ahead of their OBJECT-TYPE definitions, and the two must
    // agree.
    const int n = r.in(3, 28);
    std::vector<std::pair<std::string, const ColumnType*>> cols;
    for (int c = 2; c <= n; ++c) cols.emplace_back(tp + "Col" + std::to_string(c), &pick());
    s << entry_type << " ::= SEQUENCE {\n    " << tp << "Index " << (v1 ? "INTEGER" : "Integer32");
    for (const auto& [name, type] : cols) {
      // A SEQUENCE member names the bare type. "DisplayString (SIZE (0..255))" is cut at the first
      // " (" to DisplayString; without such a match find returns npos and the whole text stays.
      std::string_view base = type->syntax.substr(0, type->syntax.find(" ("));
      // An enumeration such as "INTEGER { up(1), ..." has no blank before its parentheses, so the
      // cut above misses it and this line shortens it.
      if (base.starts_with("INTEGER")) base = "INTEGER";
      s << ",\n    " << name << " " << base;
    }
    if (writable) s << ",\n    " << tp << "RowStatus RowStatus";
    s << "\n}\n\n"
      << tp << "Index OBJECT-TYPE\n    SYNTAX " << (v1 ? "INTEGER" : "Integer32 (1..2147483647)") << "\n    "
      << access_na << "\n    DESCRIPTION\n        " << description(r, wordy * r.in(5, 20), "        ") << "\n    ::= { "
      << tp << "Entry 1 }\n\n";
    // Every table adds its index here and there is at least one table, so the list is not empty
    // when notifications pick from it by modulo.
    columns.push_back(tp + "Index");
    int c = 2;
    for (const auto& [name, type] : cols) {
      s << name << " OBJECT-TYPE\n    SYNTAX " << type->syntax << "\n";
      if (!v1 && !type->units.empty()) s << "    UNITS \"" << type->units << "\"\n";
      s << "    " << (writable ? "MAX-ACCESS read-create\n    STATUS current" : access_ro) << "\n    DESCRIPTION\n        "
        << description(r, wordy * r.in(5, 70), "        ") << "\n    ::= { " << tp << "Entry " << c++ << " }\n\n";
      // The counter has already moved on to the next column number. SMIv2 keeps every name for its
      // group, while SMIv1, which needs names for trap variables alone, keeps columns 2, 5, 8 and
      // so on.
      if (c % 3 == 0 || !v1) columns.push_back(name);
    }
    // After the loop the counter is one past the last typed column: with columns 2 to 5 the row
    // status becomes column 6. It has to match the member added at the end of the SEQUENCE above.
    if (writable) {
      s << tp << "RowStatus OBJECT-TYPE\n    SYNTAX RowStatus\n    MAX-ACCESS read-create\n    STATUS current\n"
        << "    DESCRIPTION \"The status of this row.\"\n    ::= { " << tp << "Entry " << c << " }\n\n";
      columns.push_back(tp + "RowStatus");
    }
  }
  const int traps = r.in(1, 6);
  std::vector<std::string> notifications;
  for (int k = 1; k <= traps; ++k) {
    const std::string name = pre + "Alarm" + std::to_string(k);
    notifications.push_back(name);
    const std::string& object = columns[r.next() % columns.size()];
    // An SMIv1 trap is identified by its enterprise and a plain number, whereas an SMIv2
    // notification has an OID of its own, here k under the Notifications node.
    if (v1) {
      s << name << " TRAP-TYPE\n    ENTERPRISE " << pre << "MIB\n    VARIABLES { " << object
        << " }\n    DESCRIPTION\n        " << description(r, wordy * r.in(5, 30), "        ") << "\n    ::= " << k << "\n\n";
    } else {
      s << name << " NOTIFICATION-TYPE\n    OBJECTS { " << object << " }\n    STATUS current\n    DESCRIPTION\n        "
        << description(r, wordy * r.in(5, 30), "        ") << "\n    ::= { " << pre << "Notifications " << k << " }\n\n";
    }
  }
  if (!v1) {
    auto list = [](const std::vector<std::string>& names) {
      std::string out;
      for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : ",\n        ") + names[i];
      return out;
    };
    // The index columns are not-accessible, and an OBJECT-GROUP may not list such objects. At
    // least two typed columns per table remain, so the group is never empty.
    std::vector<std::string> readable;
    for (const auto& c : columns) {
      if (!c.ends_with("Index")) readable.push_back(c);
    }
    s << pre << "Groups OBJECT IDENTIFIER ::= { " << pre << "Conformance 1 }\n"
      << pre << "Compliances OBJECT IDENTIFIER ::= { " << pre << "Conformance 2 }\n\n"
      << pre << "ScalarGroup OBJECT-GROUP\n    OBJECTS { " << list(scalars)
      << " }\n    STATUS current\n    DESCRIPTION \"The scalars.\"\n    ::= { " << pre << "Groups 1 }\n\n"
      << pre << "TableGroup OBJECT-GROUP\n    OBJECTS { " << list(readable)
      << " }\n    STATUS current\n    DESCRIPTION \"The tables.\"\n    ::= { " << pre << "Groups 2 }\n\n"
      << pre << "NotificationGroup NOTIFICATION-GROUP\n    NOTIFICATIONS { " << list(notifications)
      << " }\n    STATUS current\n    DESCRIPTION \"The notifications.\"\n    ::= { " << pre << "Groups 3 }\n\n"
      << pre << "Compliance MODULE-COMPLIANCE\n    STATUS current\n    DESCRIPTION\n        "
      << description(r, wordy * r.in(5, 30), "        ") << "\n    MODULE -- this module\n        MANDATORY-GROUPS { "
      << pre << "ScalarGroup, " << pre << "TableGroup, " << pre << "NotificationGroup }\n    ::= { " << pre
      << "Compliances 1 }\n\n";
  }
  s << "END\n";
  return s.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream collects failures, so this one test also covers a file that could not be opened.
  // Flushing first matters because text still in the buffer could fail to reach the disk after
  // write has returned.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int make_corpus(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hv-mib-bench corpus FOLDER COUNT [--wordy N] [REAL_FOLDER...]\n");
    return 2;
  }
  const fs::path out = argv[0];
  const int count = std::atoi(argv[1]);
  int wordy = 1;
  int first_real = 2;
  // The option is recognised directly after COUNT and needs its number; anywhere else it would be
  // taken for a folder. A number below 1, or text that is no number, counts as 1.
  if (argc >= 4 && std::string_view(argv[2]) == "--wordy") {
    wordy = std::max(1, std::atoi(argv[3]));
    first_real = 4;
  }
  fs::create_directories(out);
  int files = 0;
  std::size_t bytes = 0;
  for (int i = first_real; i < argc; ++i) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(argv[i])) {
      if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A name already present in the output folder is skipped and not counted, so when two real
      // folders hold the same file name, the earlier folder on the command line supplies it.
      if (text.find("DEFINITIONS") == std::string::npos || fs::exists(out / path.filename())) continue;
      write_file(out / path.filename(), text);
      ++files;
      bytes += text.size();
    }
  }
  // One generator serves all vendors, so with the same options and no real folders a larger COUNT
  // extends the smaller set rather than changing it. Another --wordy value alters more than text
  // length: every word is a draw, so the tables and columns that follow differ too.
  Random r(20240101);
  // Real modules count towards COUNT but are not limited by it; if they already reach it, no
  // vendor is generated.
  for (int v = 1; files < count; ++v) {
    const std::string smi = vendor_smi(v);
    write_file(out / ("GEN-V" + std::to_string(v) + "-SMI.txt"), smi);
    ++files;
    bytes += smi.size();
    // COUNT is tested here as well, so the last vendor may be cut short: COUNT 3 without real
    // folders gives the structure module of vendor 1 and its products 1 and 2. The structure
    // module is written first, so every product has the one it imports.
    for (int p = 1, products = r.in(5, 30); p <= products && files < count; ++p) {
      const std::string text = product_mib(r, v, p, r.chance(12), wordy);
      write_file(out / ("GEN-V" + std::to_string(v) + "-P" + std::to_string(p) + "-MIB.txt"), text);
      ++files;
      bytes += text.size();
    }
  }
  std::printf("%d files, %.1f MB\n", files, static_cast<double>(bytes) / 1e6);
  return 0;
}

// ---- nested ----

int make_nested(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hv-mib-bench nested FILE BYTES\n");
    return 2;
  }
  const auto bytes = static_cast<std::size_t>(std::atoll(argv[1]));
  // This header counts towards BYTES, while the tail added after the loop comes on top. The
  // parentheses are left open on purpose of the nesting: the depth grows by one with every two
  // bytes.
  std::string text = "NESTED-MIB DEFINITIONS ::= BEGIN\nnested OBJECT-TYPE\n    SYNTAX ";
  while (text.size() < bytes) text += "x(";
  text += "\n    MAX-ACCESS read-only\n    ::= { enterprises 1 }\nEND\n";
  write_file(argv[0], text);
  return 0;
}

// ---- modules ----

int make_modules(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hv-mib-bench modules FILE COUNT NAMES [--scalars]\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const long names = std::max(1L, std::atol(argv[2]));
  const bool scalars = argc > 3 && std::string_view(argv[3]) == "--scalars";
  std::string text;
  for (long m = 1; m <= count; ++m) {
    text += "MOD-" + std::to_string(m) + " DEFINITIONS ::= BEGIN\nroot OBJECT IDENTIFIER ::= { enterprises 9999 }\n";
    // The root node is one of the NAMES, so the loop stops one short: 8 names are root and o1 to
    // o7.
    for (long n = 1; n < names; ++n) {
      const std::string arc = std::to_string(n);
      text += scalars ? "o" + arc + " OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n"
                        "    DESCRIPTION \"The value " + arc + ".\" ::= { root " + arc + " }\n"
                      : "o" + arc + " OBJECT IDENTIFIER ::= { root " + arc + " }\n";
    }
    text += "END\n";
  }
  write_file(argv[0], text);
  return 0;
}

// ---- options ----

int choose_options(int argc, char** argv) {
  const bool telegraf = argc > 0 && std::string_view(argv[0]) == "--telegraf";
  if (telegraf) {
    --argc;
    ++argv;
  }
  // Checked after the optional flag has been removed, so it asks for FILE in both forms. An empty
  // list of names is passed on as it is.
  if (argc < 1) {
    std::fprintf(stderr, "usage: hv-mib-bench options [--telegraf] FILE NAME...\n");
    return 2;
  }
  hv::mib::MibReader reader({.descriptions = hv::mib::MibReader::Descriptions::None});
  reader.add(argv[0], hv::mib::read_mib_file(argv[0]));
  const hv::mib::MibSet set = reader.finish();
  const std::vector<std::string> names(argv + 1, argv + argc);
  std::string out;
  if (telegraf) {
    out = hv::mib::write_snmp_tables(set, names, "inputs.snmp");
  } else {
    for (const hv::mib::MibObject* o : hv::mib::select_mib_objects(set, names)) {
      out.append(o->name).append(" ").append(o->oid).append("\n");
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// ---- compare ----

struct Sample {
  // Runs from just before the spawn until the child has been waited for, so process start and exit
  // are part of it.
  double wall_ms;
  double cpu_ms;
  // The kernel reports the peak in kilobytes on Linux; dividing by 1024 gives units of 1024
  // kilobytes.
  double peak_mb;
};

// The array must end with a null pointer, and argv[0] is looked up in PATH. A command that cannot
// be started or fails ends the whole program, so no sample of a failed run enters a median.
Sample run_once(char* const argv[]) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  timespec a{}, b{};
  // The monotonic clock does not jump when the system time is set. It is read after the file
  // actions are prepared, which keeps that work out of the measurement.
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  // Returns the usage of this child. RUSAGE_CHILDREN would add up the processor time of all
  // earlier runs and keep the largest peak among them, mixing the two commands.
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  // A child killed by a signal did not exit normally and is treated as failed, just like a
  // non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1000 ms
  // minus 800 ms, which is 200 ms.
  return {static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6,
          ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Sorts its own copy, leaving the caller's samples in order. For an even count it takes the upper
// of the two middle values, so 1, 2, 3, 4 gives 3. The list must not be empty, which the minimum
// of one run ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int compare(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: hv-mib-bench compare RUNS LABEL1 LABEL2 -- COMMAND1... -- COMMAND2...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[0]));
  const char* labels[2] = {argv[1], argv[2]};
  std::vector<char*> command[2];
  int side = 0;
  for (int i = 4; i < argc; ++i) {
    // The first separator after the opening one starts the second command. Later ones are passed
    // through as ordinary arguments, so the second command may contain "--" itself.
    if (std::strcmp(argv[i], "--") == 0 && side == 0) {
      side = 1;
      continue;
    }
    command[side].push_back(argv[i]);
  }
  if (command[0].empty() || command[1].empty()) {
    std::fprintf(stderr, "compare: one command for each label is needed\n");
    return 2;
  }
  // The spawn call needs the closing null pointer. It is added after the check above, which could
  // not detect a missing command once the lists held it.
  command[0].push_back(nullptr);
  command[1].push_back(nullptr);
  run_once(command[0].data());  // warm the page cache
  run_once(command[1].data());
  std::vector<Sample> samples[2];
  for (int i = 0; i < runs; ++i) {
    // Taking the commands in turn spreads a slow change in machine load over both sides instead of
    // charging it to one.
    for (int k = 0; k < 2; ++k) samples[k].push_back(run_once(command[k].data()));
  }
  // The first index is the command and the second the measure: wall time, processor time, peak
  // memory. Each median is taken separately, so the three values of a row may come from different
  // runs.
  double m[2][3];
  for (int k = 0; k < 2; ++k) {
    std::vector<double> wall, cpu, peak;
    for (const Sample& s : samples[k]) {
      wall.push_back(s.wall_ms);
      cpu.push_back(s.cpu_ms);
      peak.push_back(s.peak_mb);
    }
    m[k][0] = median(wall);
    m[k][1] = median(cpu);
    m[k][2] = median(peak);
  }
  std::printf("runs: %d each, alternating; medians\n", runs);
  for (int k = 0; k < 2; ++k) {
    std::printf("  %-16s wall %8.1f ms   user+sys %8.1f ms   peak %7.1f MB\n", labels[k], m[k][0], m[k][1], m[k][2]);
  }
  // A ratio below 1 means the first command used less: 50 ms against 100 ms prints 0.50.
  std::printf("  ratio %s / %s: wall %.2f   user+sys %.2f   peak memory %.2f\n", labels[0], labels[1],
              m[0][0] / m[1][0], m[0][1] / m[1][1], m[0][2] / m[1][2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the mode is empty and matches none of the names, so no function receives the
  // negative count that argc - 2 would give.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "read") return read_folders(argc - 2, argv + 2);
    if (mode == "corpus") return make_corpus(argc - 2, argv + 2);
    if (mode == "nested") return make_nested(argc - 2, argv + 2);
    if (mode == "modules") return make_modules(argc - 2, argv + 2);
    if (mode == "options") return choose_options(argc - 2, argv + 2);
    if (mode == "compare") return compare(argc - 2, argv + 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hv-mib-bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: hv-mib-bench read|corpus|nested|modules|options|compare ...\n");
  return 2;
}
