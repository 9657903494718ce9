// Preparing modules for the engine in one linear pass over their bytes: the sections the
// host cares about are read (types, imports, functions, tables, globals, exports, the start
// function, data segments), every memory maximum is clamped to the memory limit, and the code
// is decoded instruction by instruction, never turned into a tree (code_writer.cpp). Long
// bulk instructions become calls of functions added to the module that do the same work in
// slices (added_functions.cpp), and so does the copying of active data and element segments
// when there is much of it: their contents in passive segments, they are copied by an added
// start function, so that the time limit holds while the module is instantiated too. Only
// when fuel is set is the code charged. Whether the module is valid is decided by the engine,
// which validates everything it compiles; what the rewriting replaces (a start or data count
// section, a memory maximum) is checked here as the engine would have checked it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "added_functions.hpp"
#include "hv/core/env_switch.hpp"
#include "hv/core/large_pages.hpp"
#include "code_writer.hpp"
#include "compile_cost.hpp"
#include "imports.hpp"
#include "internal.hpp"

namespace hv::wasm {

using binary::damaged;
using binary::put_bytes;
using binary::put_leb;
using binary::Reader;
using namespace binary;  // section ids

namespace {

struct MemoryLimits {
  uint8_t flags;
  uint64_t min;
  uint64_t max;
};

MemoryLimits read_limits(Reader& r) {
  MemoryLimits l{r.byte(), 0, 0};
  l.min = r.leb();
  if (l.flags & 1) l.max = r.leb();
  return l;
}

}  // namespace

std::string check_prepared_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                                  const ModuleInfo& info) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), binary::kModuleHeader, 8) != 0) return "is no module";
  Reader module(bytes.subspan(8));
  uint32_t memories = 0, tables = 0;
  uint64_t table_elements = 0;
  std::optional<uint64_t> first_min;
  bool fuel_flag = false;
  while (module.ok() && !module.at_end()) {
    const uint8_t id = module.byte();
    Reader r = module.sub(module.leb());
    if (!module.ok()) break;
    if (id == 2) {  // imports: only functions may be imported
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        r.name();
        r.name();
        const uint8_t kind = r.byte();
        if (kind != 0) return "imports something else than a function";
        r.leb();
      }
    } else if (id == 4) {  // tables
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        r.byte();  // element type
        table_elements += read_limits(r).min;
        ++tables;
      }
    } else if (id == 5) {  // memories
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        const MemoryLimits l = read_limits(r);
        if (l.flags != 1) return "has a memory without a maximum, or a shared or 64-bit one";
        if (l.max > std::max(settings.max_memory_pages, l.min)) return "has a memory maximum above the limit";
        if (!first_min) first_min = l.min;
        ++memories;
      }
    } else if (id == 7) {  // exports
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        const std::string_view name = r.name();
        const uint8_t kind = r.byte();
        r.leb();
        if (name == kFuelFlagExport && kind == 3) fuel_flag = true;
      }
    }
    if (!r.ok()) return "is damaged";
  }
  if (!module.ok()) return "is damaged";
  if (memories != info.memory_count || tables != info.table_count || first_min.value_or(0) != info.memory_min_pages) {
    return "does not match its record";
  }
  if (table_elements > max_table_elements(settings)) return "has tables above the limit";
  if (settings.fuel.has_value() != info.fuel || (info.fuel && !fuel_flag)) return "does not count fuel as set";
  return {};
}


namespace {

// Active data segments of more bytes than this in all are copied by an added start function
// in slices, not by the engine while it instantiates the module (a copy of this size takes
// well under a millisecond).
constexpr uint64_t kLargeActiveData = 256 * 1024;

// The most pages a memory of 32-bit addresses may have.
constexpr uint64_t kMaxMemoryPages = 65'536;

// The most data segments the engine takes in a module.
constexpr uint64_t kMaxDataSegments = 100'000;

// Active element segments of more elements than this in all are put in their tables by the
// added start function, as large active data is (a table slice).
constexpr uint64_t kManyActiveElements = 4096;

// The most element segments the engine takes in a module.
constexpr uint64_t kMaxElemSegments = 10'000'000;

struct Section {
  uint8_t id;
  std::span<const uint8_t> body;
  // A run of custom sections, kept as it stands: `body` is their bytes, ids and sizes
  // included (however many a module has, they make one entry between two other sections).
  bool verbatim = false;
};

// A data segment as the data section holds it.
struct DataSegment {
  bool active = false;
  // Active in memory 0 at an offset that is one i32 constant: an expression every engine
  // takes in a function body exactly when it takes it as the segment's offset.
  bool constant_offset = false;
  std::span<const uint8_t> head;    // its kind, memory and offset expression
  std::span<const uint8_t> offset;  // of an active one: its offset expression without its end
  std::span<const uint8_t> init;    // its bytes, with their length before them
  uint64_t length = 0;
};

// An element segment as the element section holds it.
struct ElemSegment {
  bool active = false;
  bool constant_offset = false;  // as DataSegment's
  bool expressions = false;      // its entries are expressions, not function indices
  std::uint32_t table = 0;
  std::uint8_t kind = 0;             // its element kind (of indices) or reference type (of expressions)
  std::span<const uint8_t> head;     // everything before its entries
  std::span<const uint8_t> offset;   // of an active one: its offset expression without its end
  std::span<const uint8_t> entries;  // with their count before them
  uint64_t count = 0;
};

// What the rewriting needs to know of a module, read from its sections.
struct ModuleScan {
  std::vector<Section> sections;
  std::vector<std::string> types;    // as read_func_type spells them
  std::vector<std::span<const uint8_t>> type_entries;  // as the type section holds them
  std::vector<uint64_t> func_types;  // imported functions first
  uint64_t imported_functions = 0;
  std::vector<TableShape> tables;     // imported ones first
  uint64_t table_elements = 0;       // the tables' minimums in all
  uint64_t globals = 0;              // imported and defined
  std::optional<uint32_t> start;     // the function of the start section
  std::optional<uint64_t> data_count;  // what the data count section says
  std::vector<DataSegment> data;
  std::vector<ElemSegment> elements;
  ModuleInfo info;
  std::string import_error;
  std::string refusal;  // the bound on elements the module passes: nothing more is read

  const Section* find(uint8_t id) const {
    for (const Section& s : sections) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  const std::string* type_of(uint64_t index) const {
    return index < types.size() ? &types[static_cast<size_t>(index)] : nullptr;
  }
};

// The module's sections; each but the custom ones at most once and in the order the binary
// format fixes, so that every section the rewriting reads is the one the engine reads.
std::vector<Section> split_sections(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kModuleHeader, 8) != 0) damaged("bad magic or version");
  std::vector<Section> sections;
  Reader module(bytes.subspan(8));
  int last_rank = 0;
  while (module.ok() && !module.at_end()) {
    const uint8_t* const begin = module.pos();
    const uint8_t id = module.byte();
    const uint64_t size = module.leb();
    const uint8_t* const at = module.pos();
    module.skip(size);
    if (!module.ok()) break;
    const int rank = section_rank(id);
    if (rank == 100) damaged("unknown section " + std::to_string(id));
    if (id == kCustom) {
      if (sections.empty() || !sections.back().verbatim) sections.push_back(Section{id, {}, true});
      Section& run = sections.back();
      run.body = std::span<const uint8_t>(run.body.empty() ? begin : run.body.data(), module.pos());
      continue;
    }
    if (rank <= last_rank) damaged("section " + std::to_string(id) + " out of order or repeated");
    last_rank = rank;
    sections.push_back(Section{id, std::span<const uint8_t>(at, static_cast<size_t>(size))});
  }
  if (!module.ok()) damaged("a section is cut short");
  return sections;
}

// One function type as the import check spells it (value_type_letter), parameters before the
// colon, results after it.
std::string read_func_type(Reader& r) {
  if (r.byte() != kFuncType) damaged("a type that is not a function type");
  std::string sig;
  for (int part = 0; part < 2 && r.ok(); ++part) {
    if (part == 1) sig += ':';
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) sig += value_type_letter(r.byte());
  }
  return sig;
}

// A table's entry after its element type.
void scan_table(ModuleScan& scan, uint8_t type, Reader& r) {
  const MemoryLimits l = read_limits(r);
  scan.tables.push_back(TableShape{type, (l.flags & 1) != 0 ? std::min(l.max, kEngineTableElements) : kEngineTableElements});
  scan.table_elements += l.min;
  ++scan.info.table_count;
}

// The most entries of section `id` the engine takes in a module; data and element segments
// are bounded beforehand, more tightly (compile_cost.hpp), the others need no bound here.
uint64_t most_entries(uint8_t id) {
  switch (id) {
    case kType:
    case kFunction:
      return 1'000'000;
    case kImport:
    case kTable:
      return 100'000;
    default:
      return UINT64_MAX;
  }
}

// Calls `entry` for each entry of the vector that makes up section `id`, when the module has
// one; `what` names the section in the error for one cut short, or longer than its entries
// (entries added to it go right after its own).
template <class F>
void each_entry(const ModuleScan& scan, uint8_t id, const char* what, const F& entry) {
  const Section* s = scan.find(id);
  if (s == nullptr) return;
  Reader r(s->body);
  const uint64_t count = r.leb();
  // What the scan keeps of each entry must not outgrow the engine's own record of a module it
  // takes; past the engine's limit the module is refused (as the engine refuses it) before
  // any entry is kept.
  if (count > most_entries(id)) damaged(std::string("the ") + what + " section has more entries than the engine takes");
  for (uint64_t n = count; r.ok() && n > 0; --n) entry(r);
  if (!r.ok()) damaged(std::string("the ") + what + " section is cut short");
  if (!r.at_end()) damaged(std::string("the ") + what + " section has bytes after its entries");
}

// Imports: only WASI functions of their own types can be linked (imports.hpp); the first that
// cannot is what the import error tells.
void scan_imports(ModuleScan& scan) {
  each_entry(scan, kImport, "import", [&](Reader& r) {
    const std::string_view module_name = r.name();
    const std::string_view field = r.name();
    const uint8_t kind = r.byte();
    const std::string* sig = nullptr;
    switch (kind) {
      case 0: {
        const uint64_t type = r.leb();
        scan.func_types.push_back(type);
        ++scan.imported_functions;
        sig = scan.type_of(type);
        break;
      }
      case 1:
        scan_table(scan, r.byte(), r);
        break;
      case 2: {
        const MemoryLimits l = read_limits(r);
        if (scan.info.memory_count++ == 0) scan.info.memory_min_pages = l.min;
        break;
      }
      case 3:
        r.byte();
        r.byte();
        ++scan.globals;
        break;
      case 4:
        r.byte();
        r.leb();
        break;
      default:
        damaged("an import of unknown kind");
    }
    if (r.ok() && scan.import_error.empty()) scan.import_error = import_refusal(module_name, field, kind, sig);
  });
}

// "_start" must be a function without parameters or results; the fuel flag's name is the
// host's own when fuel is counted.
void scan_exports(ModuleScan& scan, const RewriteSettings& settings) {
  bool has_start = false;
  scan.info.start_error = "failed to find function export \"_start\"";
  each_entry(scan, kExport, "export", [&](Reader& r) {
    const std::string_view name = r.name();
    const uint8_t kind = r.byte();
    const uint64_t index = r.leb();
    if (settings.fuel && name == kFuelFlagExport) {
      throw WasmError::compile(std::string("the module exports \"") + kFuelFlagExport +
                               "\", a name the host reserves");
    }
    if (name != "_start" || kind != 0 || has_start) return;
    has_start = true;
    const std::string* sig =
        index < scan.func_types.size() ? scan.type_of(scan.func_types[static_cast<size_t>(index)]) : nullptr;
    scan.info.start_error = sig == nullptr || *sig != ":"
                                ? "the function export \"_start\" takes parameters or returns results"
                                : "";
  });
}

// An offset expression: constants, globals and the arithmetic of extended constants. Reads
// it with its end; returns it without.
std::span<const uint8_t> read_offset(Reader& r) {
  const uint8_t* const begin = r.pos();
  for (;;) {
    const uint8_t* const at = r.pos();
    const uint8_t code = r.byte();
    switch (code) {
      case op::kEnd:
        return std::span<const uint8_t>(begin, static_cast<size_t>(at - begin));
      case op::kI32Const:
        r.sleb32();
        break;
      case op::kI64Const:
      case op::kGlobalGet:
        r.leb();
        break;
      case 0x6a: case 0x6b: case 0x6c:  // i32.add, i32.sub, i32.mul
      case 0x7c: case 0x7d: case 0x7e:  // i64.add, i64.sub, i64.mul
        break;
      default:
        damaged("a segment's offset is not a constant expression");
    }
    if (!r.ok()) damaged("a segment's offset is cut short");
  }
}

bool is_one_i32_constant(std::span<const uint8_t> expression) {
  if (expression.empty() || expression[0] != op::kI32Const) return false;
  Reader r(expression.subspan(1));
  r.sleb32();
  return r.ok() && r.at_end();
}

void scan_data(ModuleScan& scan) {
  each_entry(scan, kData, "data", [&](Reader& r) {
    DataSegment segment;
    const uint8_t* const head = r.pos();
    const uint64_t flags = r.leb();
    if (flags > 2) damaged("a data segment of unknown kind");
    segment.active = flags != 1;
    const uint64_t memory = flags == 2 ? r.leb() : 0;
    if (segment.active) {
      segment.offset = read_offset(r);
      segment.constant_offset = memory == 0 && is_one_i32_constant(segment.offset);
    }
    const uint8_t* const init = r.pos();
    segment.head = std::span<const uint8_t>(head, static_cast<size_t>(init - head));
    segment.length = r.leb();
    r.skip(segment.length);
    segment.init = std::span<const uint8_t>(init, static_cast<size_t>(r.pos() - init));
    scan.data.push_back(segment);
  });
}

// An element segment's entry that is an expression: a null or function reference, or a
// global's value. Reads it with its end.
void skip_element_expression(Reader& r) {
  for (;;) {
    switch (r.byte()) {
      case op::kEnd:
        return;
      case 0xd0:  // ref.null
        r.byte();
        break;
      case 0xd2:  // ref.func
      case op::kGlobalGet:
        r.leb();
        break;
      default:
        damaged("an element is not a constant expression");
    }
    if (!r.ok()) damaged("an element is cut short");
  }
}

// Element segments: bit 0 passive or declared, bit 1 a table index (active) or a kind
// (passive and declared), bit 2 expressions rather than function indices.
void scan_elements(ModuleScan& scan) {
  each_entry(scan, kElem, "element", [&](Reader& r) {
    ElemSegment segment;
    const uint8_t* const head = r.pos();
    const uint64_t flags = r.leb();
    if (flags > 7) damaged("an element segment of unknown kind");
    segment.active = (flags & 1) == 0;
    segment.expressions = (flags & 4) != 0;
    if (segment.active) {
      const uint64_t table = (flags & 2) != 0 ? r.leb() : 0;
      if (table > UINT32_MAX) damaged("an element segment's table is out of range");
      segment.table = static_cast<uint32_t>(table);
      segment.offset = read_offset(r);
      segment.constant_offset = is_one_i32_constant(segment.offset);
    }
    if ((flags & 3) != 0) {
      segment.kind = r.byte();
    } else {
      segment.kind = segment.expressions ? kFuncRef : 0x00;
    }
    const uint8_t* const entries = r.pos();
    segment.head = std::span<const uint8_t>(head, static_cast<size_t>(entries - head));
    segment.count = r.leb();
    for (uint64_t n = segment.count; r.ok() && n > 0; --n) {
      if (segment.expressions) {
        skip_element_expression(r);
      } else {
        r.leb();
      }
    }
    segment.entries = std::span<const uint8_t>(entries, static_cast<size_t>(r.pos() - entries));
    scan.elements.push_back(segment);
  });
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

ModuleScan scan_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings) {
  ModuleScan scan;
  scan.sections = split_sections(bytes);
  each_entry(scan, kType, "type", [&](Reader& r) {
    const uint8_t* const at = r.pos();
    scan.types.push_back(read_func_type(r));
    scan.type_entries.emplace_back(at, static_cast<size_t>(r.pos() - at));
  });
  scan_imports(scan);
  each_entry(scan, kFunction, "function", [&](Reader& r) { scan.func_types.push_back(r.leb()); });
  each_entry(scan, kTable, "table", [&](Reader& r) { scan_table(scan, r.byte(), r); });
  if (const Section* s = scan.find(kGlobal)) {  // only their count
    Reader r(s->body);
    const uint64_t defined = r.leb();
    if (!r.ok()) damaged("the global section is cut short");
    if (defined > UINT32_MAX) damaged("too many globals");
    scan.globals += defined;
  }
  scan_exports(scan, settings);
  if (const Section* s = scan.find(kStart)) {
    Reader r(s->body);
    const uint64_t function = r.leb();
    if (!r.ok() || function > UINT32_MAX || !r.at_end()) damaged("the start section is damaged");
    scan.start = static_cast<uint32_t>(function);
  }
  if (const Section* s = scan.find(kDataCount)) {
    Reader r(s->body);
    scan.data_count = r.leb();
    if (!r.ok() || !r.at_end()) damaged("the data count section is damaged");
  }
  scan_elements(scan);
  uint64_t elements = 0;
  for (const ElemSegment& segment : scan.elements) elements = saturating_add(elements, segment.count);
  scan.refusal = elements_refusal(elements, settings);
  if (!scan.refusal.empty()) return scan;
  scan_data(scan);
  if (scan.types.size() >= UINT32_MAX || scan.func_types.size() >= UINT32_MAX) {
    damaged("too many types or functions");
  }
  return scan;
}

// Every defined memory's maximum is clamped to the limit, so that growing beyond it fails
// inside the module. A minimum above the limit is kept, and refused when the module is
// instantiated. Shared and 64-bit memories are kept as they are and refused by the check of
// the prepared module.
std::vector<uint8_t> rewrite_memories(std::span<const uint8_t> section, const RewriteSettings& settings,
                                      ModuleInfo& info) {
  Reader r(section);
  std::vector<uint8_t> body;
  const uint64_t n = r.leb();
  put_leb(body, n);
  for (uint64_t i = 0; r.ok() && i < n; ++i) {
    const MemoryLimits l = read_limits(r);
    // The clamp must not make a memory the format refuses into one it takes.
    if (l.flags <= 1 && (l.flags & 1) && l.max > kMaxMemoryPages) {
      damaged("a memory's maximum is above " + std::to_string(kMaxMemoryPages) + " pages");
    }
    if (info.memory_count++ == 0) info.memory_min_pages = l.min;
    body.push_back(l.flags > 1 ? l.flags : 0x01);
    put_leb(body, l.min);
    if (l.flags > 1) {
      if (l.flags & 1) put_leb(body, l.max);
      continue;
    }
    put_leb(body, l.flags == 0 || l.max > settings.max_memory_pages ? std::max(settings.max_memory_pages, l.min)
                                                                     : l.max);
  }
  if (!r.ok() || !r.at_end()) damaged("the memory section is damaged");
  return body;
}

// When there is so much data in active segments that the engine's copy at instantiation could
// outlast the time limit, their bytes go to passive segments, which the added start function
// copies from in their order; none otherwise. A segment at a constant offset becomes passive
// where it stands; the module's own code finds it as before (dropped once the module is
// instantiated). Any other keeps its place as it is but for a length of 0, so that the engine
// still checks its offset as it would have (its rules, its bounds), and its bytes move to a
// passive segment appended to the data section; only while the engine takes that many
// segments, else the module's data is left as it is (no module the engine can run has such
// offsets: they read globals, and only functions can be imported).
std::vector<MovedSegment> moved_active_data(const ModuleScan& scan, const CodeFacts& code) {
  std::vector<MovedSegment> moved;
  uint64_t total = 0;
  uint64_t appended = 0;
  for (const DataSegment& s : scan.data) {
    if (s.active) total += s.length;
    if (s.active && !s.constant_offset) ++appended;
  }
  if (total <= kLargeActiveData) return moved;
  // The start function needs a data count section, which the module then gains. A count
  // that does not match, or code that names segments with none, is left for the engine to
  // refuse.
  if (scan.data_count ? *scan.data_count != scan.data.size() : code.names_data_segments) return moved;
  if (scan.data.size() + appended > kMaxDataSegments) return moved;
  uint64_t next_appended = scan.data.size();
  for (size_t i = 0; i < scan.data.size(); ++i) {
    const DataSegment& s = scan.data[i];
    if (!s.active) continue;
    const uint64_t index = s.constant_offset ? i : next_appended++;
    moved.push_back(MovedSegment{static_cast<uint32_t>(index), s.offset, s.length});
  }
  return moved;
}

// Active element segments are moved to passive ones as active data is, and for the same
// reason, when they hold more than a slice of elements in all (10,000,000 functions took
// 0.6-1 s to put in a table): in place at a constant offset, else appended while the engine
// takes that many segments, the active one kept with no elements. No data count is needed.
std::vector<MovedSegment> moved_active_elements(const ModuleScan& scan) {
  std::vector<MovedSegment> moved;
  uint64_t total = 0;
  uint64_t appended = 0;
  for (const ElemSegment& s : scan.elements) {
    if (s.active) total += s.count;
    if (s.active && !s.constant_offset) ++appended;
  }
  if (total <= kManyActiveElements || scan.elements.size() + appended > kMaxElemSegments) return moved;
  uint64_t next_appended = scan.elements.size();
  for (size_t i = 0; i < scan.elements.size(); ++i) {
    const ElemSegment& s = scan.elements[i];
    if (!s.active) continue;
    const uint64_t index = s.constant_offset ? i : next_appended++;
    moved.push_back(MovedSegment{static_cast<uint32_t>(index), s.offset, s.count, s.table});
  }
  return moved;
}

// The element segment `s` as a passive one.
void put_passive_elements(std::vector<uint8_t>& body, const ElemSegment& s) {
  body.push_back(s.expressions ? 0x05 : 0x01);
  body.push_back(s.kind);
  put_bytes(body, s.entries);
}

// The element section with its active segments' elements moved to passive ones, as
// moved_data does with data.
std::vector<uint8_t> moved_elements(const ModuleScan& scan, size_t appended) {
  std::vector<uint8_t> body;
  put_leb(body, scan.elements.size() + appended);
  for (const ElemSegment& s : scan.elements) {
    if (s.active && s.constant_offset) {
      put_passive_elements(body, s);
    } else if (s.active) {
      put_bytes(body, s.head);
      body.push_back(0x00);
    } else {
      put_bytes(body, s.head);
      put_bytes(body, s.entries);
    }
  }
  for (const ElemSegment& s : scan.elements) {
    if (s.active && !s.constant_offset) put_passive_elements(body, s);
  }
  return body;
}

// The number of passive segments appended to `existing` ones for `moved`.
size_t appended_segments(size_t existing, std::span<const MovedSegment> moved) {
  return static_cast<size_t>(
      std::count_if(moved.begin(), moved.end(), [&](const MovedSegment& m) { return m.index >= existing; }));
}

// The data section with the bytes of its active segments moved to passive ones: in place, or
// at its end.
std::vector<uint8_t> moved_data(const ModuleScan& scan, size_t appended) {
  std::vector<uint8_t> body;
  put_leb(body, scan.data.size() + appended);
  for (const DataSegment& s : scan.data) {
    if (s.active && s.constant_offset) {
      body.push_back(0x01);  // passive
      put_bytes(body, s.init);
      continue;
    }
    put_bytes(body, s.head);
    if (s.active) {
      body.push_back(0x00);
    } else {
      put_bytes(body, s.init);
    }
  }
  for (const DataSegment& s : scan.data) {
    if (!s.active || s.constant_offset) continue;
    body.push_back(0x01);
    put_bytes(body, s.init);
  }
  return body;
}

std::vector<uint8_t> leb_body(uint64_t value) {
  std::vector<uint8_t> body;
  put_leb(body, value);
  return body;
}

// The fuel counter, starting at the run's fuel (capped to the signed range), and the flag.
void put_fuel_globals(std::vector<uint8_t>& b, std::uint64_t fuel) {
  b.insert(b.end(), {kI64, 0x01, op::kI64Const});
  binary::put_sleb(b, fuel > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(fuel));
  b.push_back(op::kEnd);
  b.insert(b.end(), {kI32, 0x01, op::kI32Const, 0x00, op::kEnd});
}

void put_fuel_export(std::vector<uint8_t>& b, uint32_t flag_global) {
  const std::string_view name = kFuelFlagExport;
  put_leb(b, name.size());
  put_bytes(b, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  b.push_back(0x03);  // a global
  put_leb(b, flag_global);
}

// Writes the rewritten module: its sections in their order, each as it stands, replaced, or
// grown by entries added after its own; and the sections it lacks but needs now, each where
// the binary format places it.
class Assembler {
 public:
  explicit Assembler(std::vector<uint8_t>& out) : m_(out) { put_bytes(m_, kModuleHeader); }

  // A section the module lacks, written before the first of its sections that follows it.
  void add_missing(uint8_t id, std::vector<uint8_t> body) { missing_.push_back(Missing{id, std::move(body)}); }

  void section(uint8_t id, std::span<const uint8_t> body) {
    if (id != kCustom) write_missing_before(section_rank(id));
    put(id, body);
  }

  // Custom sections as they stand, ids and sizes included.
  void verbatim(std::span<const uint8_t> sections) { put_bytes(m_, sections); }

  // `s` with `added` entries more, which `append` writes after its own.
  template <class F>
  void extended(const Section& s, uint64_t added, const F& append) {
    if (added == 0) return section(s.id, s.body);
    Reader r(s.body);
    std::vector<uint8_t> body;
    put_leb(body, r.leb() + added);
    if (!r.ok()) damaged("a section is cut short");
    put_bytes(body, std::span<const uint8_t>(r.pos(), r.end()));
    append(body);
    section(s.id, body);
  }

  // The code section, straight into the module (the code is most of it): the count, the
  // module's own entries, then the added ones.
  void code(uint64_t count, std::span<const uint8_t> own, std::span<const uint8_t> added) {
    write_missing_before(section_rank(kCode));
    m_.push_back(kCode);
    put_leb(m_, count_size(count) + own.size() + added.size());
    put_leb(m_, count);
    put_bytes(m_, own);
    put_bytes(m_, added);
  }

  void finish() { write_missing_before(100); }

 private:
  struct Missing {
    uint8_t id;
    std::vector<uint8_t> body;
  };

  static size_t count_size(uint64_t count) {
    std::vector<uint8_t> leb;
    put_leb(leb, count);
    return leb.size();
  }
  void put(uint8_t id, std::span<const uint8_t> body) {
    m_.push_back(id);
    put_leb(m_, body.size());
    put_bytes(m_, body);
  }
  void write_missing_before(int rank) {
    std::stable_sort(missing_.begin(), missing_.end(),
                     [](const Missing& a, const Missing& b) { return section_rank(a.id) < section_rank(b.id); });
    while (!missing_.empty() && section_rank(missing_.front().id) < rank) {
      put(missing_.front().id, missing_.front().body);
      missing_.erase(missing_.begin());
    }
  }

  std::vector<uint8_t>& m_;
  std::vector<Missing> missing_;
};

// A vector section's body: `count` entries that `append` writes.
template <class F>
std::vector<uint8_t> vector_body(uint64_t count, const F& append) {
  std::vector<uint8_t> body;
  put_leb(body, count);
  append(body);
  return body;
}

// Everything the module gains beside its rewritten code and memories.
struct Additions {
  const AddedFunctions& functions;
  std::optional<uint64_t> fuel;
  uint32_t fuel_global = 0;       // the flag's is the next
  bool data_moved = false;
  size_t appended_segments = 0;   // passive segments added for the bytes of active ones
  bool elements_moved = false;
  size_t appended_elements = 0;   // passive element segments added for active ones
  std::optional<uint32_t> start = std::nullopt;  // the start function that copies what was moved
};

// The sections the module lacks and now needs.
void add_missing_sections(const ModuleScan& scan, const Additions& add, Assembler& a) {
  const AddedFunctions& f = add.functions;
  if (f.count() > 0 && scan.find(kType) == nullptr) {
    a.add_missing(kType, vector_body(f.types().size(), [&](auto& b) {
                    for (const auto& type : f.types()) put_bytes(b, type);
                  }));
  }
  if (f.count() > 0 && scan.find(kFunction) == nullptr) {
    a.add_missing(kFunction, vector_body(f.count(), [&](auto& b) {
                    for (const uint32_t type : f.type_indices()) put_leb(b, type);
                  }));
  }
  if (f.count() > 0 && scan.find(kCode) == nullptr) {
    a.add_missing(kCode, vector_body(f.count(), [&](auto& b) { put_bytes(b, f.entries()); }));
  }
  if (add.fuel && scan.find(kGlobal) == nullptr) {
    a.add_missing(kGlobal, vector_body(2, [&](auto& b) { put_fuel_globals(b, *add.fuel); }));
  }
  if (add.fuel && scan.find(kExport) == nullptr) {
    a.add_missing(kExport, vector_body(1, [&](auto& b) { put_fuel_export(b, add.fuel_global + 1); }));
  }
  if (add.start && scan.find(kStart) == nullptr) a.add_missing(kStart, leb_body(*add.start));
  if (add.data_moved && scan.find(kDataCount) == nullptr) {
    a.add_missing(kDataCount, leb_body(scan.data.size() + add.appended_segments));
  }
}

std::vector<uint8_t> as_vector(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

void assemble(const ModuleScan& scan, const Additions& add, std::vector<uint8_t>& code, uint64_t code_count,
              const RewriteSettings& settings, PreparedModule& out) {
  const AddedFunctions& f = add.functions;
  Assembler a(out.bytes);
  add_missing_sections(scan, add, a);
  for (const Section& s : scan.sections) {
    switch (s.id) {
      case kMemory:
        a.section(kMemory, rewrite_memories(s.body, settings, out.info));
        break;
      case kType:
        a.extended(s, f.types().size(), [&](auto& b) {
          for (const auto& type : f.types()) put_bytes(b, type);
        });
        break;
      case kFunction:
        a.extended(s, f.count(), [&](auto& b) {
          for (const uint32_t type : f.type_indices()) put_leb(b, type);
        });
        break;
      case kGlobal:
        a.extended(s, add.fuel ? 2 : 0, [&](auto& b) { put_fuel_globals(b, *add.fuel); });
        break;
      case kExport:
        a.extended(s, add.fuel ? 1 : 0, [&](auto& b) { put_fuel_export(b, add.fuel_global + 1); });
        break;
      case kStart:
        a.section(kStart, add.start ? leb_body(*add.start) : as_vector(s.body));
        break;
      case kElem:
        a.section(kElem, add.elements_moved ? moved_elements(scan, add.appended_elements) : as_vector(s.body));
        break;
      case kDataCount:
        a.section(kDataCount, add.data_moved ? leb_body(scan.data.size() + add.appended_segments) : as_vector(s.body));
        break;
      case kData:
        a.section(kData, add.data_moved ? moved_data(scan, add.appended_segments) : as_vector(s.body));
        break;
      case kCode: {
        a.code(code_count + f.count(), code, f.entries());
        std::vector<uint8_t>().swap(code);
        break;
      }
      default:
        if (s.verbatim) {
          a.verbatim(s.body);
        } else {
          a.section(s.id, s.body);
        }
        break;
    }
  }
  a.finish();
}

// The rewritten module `out`, its compile estimated over everything the engine would compile
// (and what making the functions added cost the host, `making`): refused (nothing of it kept)
// when that passes a bound, else with its tiers chosen. Its code as `counter` counted it while
// rewriting, with the functions added; without one, or where it could not count it all, as a
// pass of its own over `out` counts it.
PreparedModule judge_compile(PreparedModule out, const AddedFunctions& added, CodeCounter* counter,
                             const RewriteSettings& settings) {
  const std::optional<DeclaredCounts> counts = declared_counts(out.bytes);
  if (!counts) damaged("the rewritten module cannot be read");
  std::optional<CodeCost> counted;
  if (counter != nullptr) {
    counter->count_added(added);
    counted = counter->cost();
  }
  if (!counted) ++separate_code_counts();
  CodeCost code = counted ? *counted : code_cost(out.bytes);
  const CompileEstimate& making = added.making();
  code.baseline = CompileEstimate{code.baseline.bytes + making.bytes, code.baseline.nanos + making.nanos};
  out.estimate = compile_estimate(*counts, code);
  if (std::string refusal = compile_refusal(*counts, code, settings); !refusal.empty()) {
    PreparedModule refused;
    refused.refusal = std::move(refusal);
    refused.estimate = out.estimate;
    return refused;
  }
  choose_tiers(code, out.info);
  out.code = code;
  return out;
}

// The parameter count of each function the code section defines.
std::vector<uint64_t> defined_params(const ModuleScan& scan) {
  std::vector<uint64_t> params;
  params.reserve(scan.func_types.size() - scan.imported_functions);
  for (size_t i = static_cast<size_t>(scan.imported_functions); i < scan.func_types.size(); ++i) {
    const std::string* type = scan.type_of(scan.func_types[i]);
    params.push_back(type != nullptr ? type->find(':') : 0);
  }
  return params;
}

}  // namespace

std::atomic<std::uint64_t>& separate_code_counts() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

CodeCounting code_counting_wanted() {
  // One pass over the code instead of two: preparing bench/wasm_bench.sh's module takes 0.66x
  // the processor time (91 against 139 ms, bench/wasm/prepare.cpp, under a load of 12 on 8 cores).
  static const CodeCounting wanted = hv::core::env_switch_on(std::getenv("HALVORNCTL_WASM_ONE_PASS"), true)
                                         ? CodeCounting::kWhileRewriting
                                         : CodeCounting::kAfterRewriting;
  return wanted;
}

PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings) {
  return prepare_module(bytes, settings, code_counting_wanted());
}

PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                              CodeCounting counting) {
  PreparedModule out;
  // What the module declares bounds its compile, and what the scan keeps of it, before any of
  // it is read (a module whose counts cannot be read is refused by the scan).
  if (const std::optional<DeclaredCounts> counts = declared_counts(bytes)) {
    out.refusal = compile_refusal(*counts, std::nullopt, settings);
  }
  if (!out.refusal.empty()) return out;
  ModuleScan scan = scan_module(bytes, settings);
  if (!scan.refusal.empty()) {
    out.refusal = std::move(scan.refusal);
    return out;
  }
  // No compile can make a module run whose imports the host does not provide: nothing more
  // is made of it.
  if (!scan.import_error.empty()) {
    out.import_error = std::move(scan.import_error);
    return out;
  }
  if (scan.table_elements > max_table_elements(settings)) {
    throw WasmError::instantiate("the module's tables hold " + std::to_string(scan.table_elements) +
                                 " elements from the start, more than the " +
                                 std::to_string(max_table_elements(settings)) + " a run may hold");
  }
  out.info = scan.info;

  // The fuel globals come after every other global.
  std::optional<FuelGlobals> fuel;
  if (settings.fuel) {
    if (scan.globals + 1 > UINT32_MAX) damaged("too many globals");
    fuel = FuelGlobals{static_cast<uint32_t>(scan.globals), static_cast<uint32_t>(scan.globals + 1)};
  }
  // The code first: it decides which functions are added for bulk instructions, and so what
  // the type and function sections gain.
  AddedFunctions added(static_cast<uint32_t>(scan.func_types.size()), scan.type_entries, scan.tables,
                       max_table_elements(settings), fuel);
  std::vector<uint8_t> code;
  CodeFacts facts;
  std::optional<CodeCounter> counter;
  if (counting == CodeCounting::kWhileRewriting) counter.emplace(bytes);
  if (const Section* s = scan.find(kCode)) {
    const std::vector<uint64_t> params = defined_params(scan);
    out.refusal = slots_refusal(declared_slots(s->body, params));
    if (!out.refusal.empty()) return out;
    code = rewrite_code_section(s->body, scan.imported_functions, fuel, added, compile_bound(settings), facts,
                                counter ? &*counter : nullptr);
    if (facts.past_bound) {
      out.refusal = estimate_refusal(*facts.past_bound, settings);
      out.estimate = *facts.past_bound;
      return out;
    }
  }
  Additions add{added, settings.fuel, fuel ? fuel->fuel : 0};
  const std::vector<MovedSegment> moved_elements = moved_active_elements(scan);
  const std::vector<MovedSegment> moved_data = moved_active_data(scan, facts);
  add.elements_moved = !moved_elements.empty();
  add.appended_elements = appended_segments(scan.elements.size(), moved_elements);
  add.data_moved = !moved_data.empty();
  add.appended_segments = appended_segments(scan.data.size(), moved_data);
  if (add.elements_moved || add.data_moved) {
    add.start = added.instantiation_start(moved_elements, moved_data, scan.start);
  }

  const size_t code_size = scan.find(kCode) != nullptr ? scan.find(kCode)->body.size() : 0;
  out.bytes.reserve(bytes.size() - code_size + code.size() + added.entries().size() + 4096);
  // The module's large buffers (this, the rewritten code, the cache file) come in large pages as
  // first written: a first load of bench/wasm_bench.sh's module takes 1.15x the processor time
  // without (HALVORNCTL_LARGE_PAGES=0 turns it off; without transparent huge pages, no gain).
  hv::core::advise_large_pages(out.bytes.data(), out.bytes.capacity());
  assemble(scan, add, code, facts.count, settings, out);
  if (settings.fuel) out.info.fuel = true;
  return judge_compile(std::move(out), added, counter ? &*counter : nullptr, settings);
}

}  // namespace hv::wasm
