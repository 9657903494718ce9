// Preparing modules for the engine in one linear pass over their bytes: the sections the
// host cares about are read (imports, memories, tables, exports, the type of "_start"), every
// memory maximum is clamped to the memory limit, and, only when fuel is set, the code is
// decoded instruction by instruction and charged at function entries and loop heads. The
// code is never turned into a tree and is copied as it stands when fuel is off. Whether the
// module is valid is decided by the engine, which validates everything it compiles.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "internal.hpp"

namespace hv::wasm {

namespace {

// Reads the section headers and the import, table, memory and export sections of a module,
// bounds-checked; nothing more.
class SectionReader {
 public:
  explicit SectionReader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  const uint8_t* pos() const { return p_; }
  // Marks the input as damaged; every later read gives zero.
  void fail_now() { fail<void>(); }
  uint8_t byte() {
    if (p_ >= end_) return fail<uint8_t>();
    return *p_++;
  }
  uint64_t leb() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      if (!ok_) return 0;
      value |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return value;
    }
    return fail<uint64_t>();
  }
  void skip(uint64_t n) {
    if (n > static_cast<uint64_t>(end_ - p_)) return fail<void>();
    p_ += n;
  }
  std::string_view name() {
    const uint64_t n = leb();
    if (!ok_ || n > static_cast<uint64_t>(end_ - p_)) return fail<std::string_view>();
    std::string_view text(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return text;
  }
  // A section's body as a reader of its own.
  SectionReader sub(uint64_t n) {
    if (n > static_cast<uint64_t>(end_ - p_)) {
      ok_ = false;
      return SectionReader({});
    }
    SectionReader r(std::span<const uint8_t>(p_, n));
    p_ += n;
    return r;
  }

 private:
  template <class T>
  T fail() {
    ok_ = false;
    p_ = end_;
    if constexpr (!std::is_void_v<T>) return T{};
  }

  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

struct MemoryLimits {
  uint8_t flags;
  uint64_t min;
  uint64_t max;
};

MemoryLimits read_limits(SectionReader& r) {
  MemoryLimits l{r.byte(), 0, 0};
  l.min = r.leb();
  if (l.flags & 1) l.max = r.leb();
  return l;
}

}  // namespace

std::string check_prepared_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                                  const ModuleInfo& info) {
  static constexpr uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kHeader, 8) != 0) return "is no module";
  SectionReader module(bytes.subspan(8));
  uint32_t memories = 0, tables = 0;
  std::optional<uint64_t> first_min;
  bool fuel_flag = false;
  while (module.ok() && !module.at_end()) {
    const uint8_t id = module.byte();
    SectionReader r = module.sub(module.leb());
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
        read_limits(r);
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
  if (settings.fuel.has_value() != info.fuel || (info.fuel && !fuel_flag)) return "does not count fuel as set";
  return {};
}

namespace {

// The WASI preview 1 functions: name and signature, 'i' for i32 and 'I' for i64, params
// before the colon, results after it.
struct WasiSignature {
  std::string_view name;
  std::string_view sig;
};

constexpr WasiSignature kWasi[] = {
    {"args_get", "ii:i"},
    {"args_sizes_get", "ii:i"},
    {"environ_get", "ii:i"},
    {"environ_sizes_get", "ii:i"},
    {"clock_res_get", "ii:i"},
    {"clock_time_get", "iIi:i"},
    {"fd_advise", "iIIi:i"},
    {"fd_allocate", "iII:i"},
    {"fd_close", "i:i"},
    {"fd_datasync", "i:i"},
    {"fd_fdstat_get", "ii:i"},
    {"fd_fdstat_set_flags", "ii:i"},
    {"fd_fdstat_set_rights", "iII:i"},
    {"fd_filestat_get", "ii:i"},
    {"fd_filestat_set_size", "iI:i"},
    {"fd_filestat_set_times", "iIIi:i"},
    {"fd_pread", "iiiIi:i"},
    {"fd_prestat_get", "ii:i"},
    {"fd_prestat_dir_name", "iii:i"},
    {"fd_pwrite", "iiiIi:i"},
    {"fd_read", "iiii:i"},
    {"fd_readdir", "iiiIi:i"},
    {"fd_renumber", "ii:i"},
    {"fd_seek", "iIii:i"},
    {"fd_sync", "i:i"},
    {"fd_tell", "ii:i"},
    {"fd_write", "iiii:i"},
    {"path_create_directory", "iii:i"},
    {"path_filestat_get", "iiiii:i"},
    {"path_filestat_set_times", "iiiiIIi:i"},
    {"path_link", "iiiiiii:i"},
    {"path_open", "iiiiiIIii:i"},
    {"path_readlink", "iiiiii:i"},
    {"path_remove_directory", "iii:i"},
    {"path_rename", "iiiiii:i"},
    {"path_symlink", "iiiii:i"},
    {"path_unlink_file", "iii:i"},
    {"poll_oneoff", "iiii:i"},
    {"proc_exit", "i:"},
    {"proc_raise", "i:i"},
    {"sched_yield", ":i"},
    {"random_get", "ii:i"},
    {"sock_accept", "iii:i"},
    {"sock_recv", "iiiiii:i"},
    {"sock_send", "iiiii:i"},
    {"sock_shutdown", "ii:i"},
};

constexpr std::string_view kWasiModule = "wasi_snapshot_preview1";

enum SectionId : uint8_t {
  kCustom = 0,
  kType = 1,
  kImport = 2,
  kFunction = 3,
  kTable = 4,
  kMemory = 5,
  kGlobal = 6,
  kExport = 7,
  kStart = 8,
  kElem = 9,
  kCode = 10,
  kData = 11,
  kDataCount = 12,
  kTag = 13,
};

// Where a section stands in the order the binary format fixes (the tag section sits between
// the memories and the globals); 0 for custom sections, which may stand anywhere.
int section_rank(uint8_t id) {
  static constexpr int kRank[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 11, 6};
  return id < std::size(kRank) ? kRank[id] : 100;
}

void put_leb(std::vector<uint8_t>& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(v != 0 ? (b | 0x80) : b);
  } while (v != 0);
}

void put_sleb(std::vector<uint8_t>& out, int64_t v) {
  for (;;) {
    const uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic
    if ((v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0)) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

[[noreturn]] void damaged(const std::string& what) { throw WasmError::compile("invalid module: " + what); }

// One function type as the import check spells it: 'i' for i32, 'I' for i64, '?' for
// anything else, parameters before the colon, results after it.
std::string read_func_type(SectionReader& r) {
  if (r.byte() != 0x60) damaged("a type that is not a function type");
  std::string sig;
  for (int part = 0; part < 2 && r.ok(); ++part) {
    if (part == 1) sig += ':';
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const uint8_t t = r.byte();
      sig += t == 0x7f ? 'i' : t == 0x7e ? 'I' : '?';
    }
  }
  return sig;
}

// Skips the limits of a table or memory; true when they carry a maximum.
void skip_limits(SectionReader& r) {
  const uint8_t flags = r.byte();
  r.leb();
  if (flags & 1) r.leb();
}

// ---------------------------------------------------------------------------------------
// Fuel

// The instructions fuel metering understands, by how their immediates are laid out. The
// decoding must agree with the engine's for every instruction the engine accepts, so that
// the charges land between instructions and every loop the engine sees was charged; an
// instruction outside this table ends the preparation with an error.
class FuelWriter {
 public:
  FuelWriter(uint32_t fuel_global, uint32_t flag_global) : fuel_(fuel_global), flag_(flag_global) {}

  // Rewrites one function body (locals and code, without its size) into `out`.
  void function(std::span<const uint8_t> body, std::vector<uint8_t>& out) {
    SectionReader r(body);
    const uint8_t* const begin = r.pos();
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {  // local declarations
      r.leb();
      r.byte();
    }
    if (!r.ok()) damaged("a function's locals are cut short");
    put_bytes(out, begin, static_cast<size_t>(r.pos() - begin));
    frames_.clear();
    charges_.clear();
    open_charge(out);
    frames_.push_back(Frame{Frame::kFunction, 0});
    while (!frames_.empty()) {
      if (!r.ok() || r.at_end()) damaged("a function's code is cut short");
      const uint8_t* const at = r.pos();
      const uint8_t op = r.byte();
      instruction(op, r);
      if (!r.ok()) damaged("a function's code cannot be decoded for fuel metering");
      put_bytes(out, at, static_cast<size_t>(r.pos() - at));
      structure(op, out);
    }
    if (!r.at_end()) damaged("a function has code after its end");
  }

 private:
  struct Frame {
    enum Kind : uint8_t { kFunction, kBlock, kLoop, kIf, kTry } kind;
    size_t charge;  // the charge its instructions count toward
  };
  struct Charge {
    size_t at;  // of the padded constant in the output
    uint64_t count = 0;
  };

  static constexpr size_t kPaddedLeb = 10;

  // fuel -= N; if fuel < 0 { flag = 1; unreachable }, N filled in when the charge closes.
  void open_charge(std::vector<uint8_t>& out) {
    out.push_back(0x23);  // global.get
    put_leb(out, fuel_);
    out.push_back(0x42);  // i64.const, padded
    charges_.push_back(Charge{out.size()});
    out.insert(out.end(), kPaddedLeb, 0);
    out.push_back(0x7d);  // i64.sub
    out.push_back(0x24);  // global.set
    put_leb(out, fuel_);
    out.push_back(0x23);
    put_leb(out, fuel_);
    out.push_back(0x42);  // i64.const 0
    out.push_back(0x00);
    out.push_back(0x53);  // i64.lt_s
    out.push_back(0x04);  // if
    out.push_back(0x40);
    out.push_back(0x41);  // i32.const 1
    out.push_back(0x01);
    out.push_back(0x24);  // global.set
    put_leb(out, flag_);
    out.push_back(0x00);  // unreachable
    out.push_back(0x0b);  // end
  }

  void close_charge(size_t index, std::vector<uint8_t>& out) {
    uint64_t n = std::max<uint64_t>(charges_[index].count, 1);
    uint8_t* p = out.data() + charges_[index].at;
    for (size_t i = 0; i < kPaddedLeb; ++i) {
      p[i] = static_cast<uint8_t>(n & 0x7f) | (i + 1 < kPaddedLeb ? 0x80 : 0x00);
      n >>= 7;
    }
  }

  // Keeps the block structure after `op` has been copied: counts the instruction toward the
  // charge of the frame it stands in, opens and closes frames, and charges loop heads.
  void structure(uint8_t op, std::vector<uint8_t>& out) {
    Frame& top = frames_.back();
    switch (op) {
      case 0x0b:  // end
        if (top.kind == Frame::kFunction || top.kind == Frame::kLoop) close_charge(top.charge, out);
        frames_.pop_back();
        return;
      case 0x18:  // delegate ends a try
        if (top.kind != Frame::kTry) damaged("delegate outside a try");
        frames_.pop_back();
        return;
      case 0x05:  // else
        if (top.kind != Frame::kIf) damaged("else outside an if");
        return;
      case 0x07:  // catch
      case 0x19:  // catch_all
        if (top.kind != Frame::kTry) damaged("catch outside a try");
        return;
      default:
        break;
    }
    charges_[top.charge].count += 1;
    const size_t charge = top.charge;
    switch (op) {
      case 0x02:
        frames_.push_back(Frame{Frame::kBlock, charge});
        break;
      case 0x03:
        open_charge(out);
        frames_.push_back(Frame{Frame::kLoop, charges_.size() - 1});
        break;
      case 0x04:
        frames_.push_back(Frame{Frame::kIf, charge});
        break;
      case 0x06:
        frames_.push_back(Frame{Frame::kTry, charge});
        break;
      default:
        break;
    }
  }

  static void memarg(SectionReader& r) {
    if (r.leb() >= 64) r.fail_now();  // an explicit memory index: not known here
    r.leb();
  }

  // Reads the immediates of `op`.
  static void instruction(uint8_t op, SectionReader& r) {
    switch (op) {
      case 0x00: case 0x01: case 0x05: case 0x0b: case 0x0f: case 0x19: case 0x1a: case 0x1b:
      case 0xd1:
        return;
      case 0x02: case 0x03: case 0x04: case 0x06:  // block type: empty, a value type or a type index
      case 0x07: case 0x08: case 0x09: case 0x18:  // tag or depth
      case 0x0c: case 0x0d:                        // br, br_if
      case 0x10:                                   // call
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals, globals
      case 0x25: case 0x26:                        // table.get, table.set
      case 0x3f: case 0x40:                        // memory.size, memory.grow
      case 0xd2:                                   // ref.func
      case 0x41: case 0x42:                        // i32.const, i64.const
        r.leb();
        return;
      case 0x0e:  // br_table
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n) r.leb();
        r.leb();
        return;
      case 0x11:  // call_indirect
        r.leb();
        r.leb();
        return;
      case 0x1c:  // select with types
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n) value_type(r);
        return;
      case 0x43:
        r.skip(4);
        return;
      case 0x44:
        r.skip(8);
        return;
      case 0xd0:  // ref.null
        if (const uint8_t t = r.byte(); t != 0x70 && t != 0x6f) r.fail_now();
        return;
      case 0xfc:
        misc(r);
        return;
      case 0xfd:
        simd(r);
        return;
      default:
        if (op >= 0x28 && op <= 0x3e) return memarg(r);
        if (op >= 0x45 && op <= 0xc4) return;
        r.fail_now();
        return;
    }
  }

  static void value_type(SectionReader& r) {
    const uint8_t t = r.byte();
    if (t != 0x7f && t != 0x7e && t != 0x7d && t != 0x7c && t != 0x7b && t != 0x70 && t != 0x6f) r.fail_now();
  }

  static void misc(SectionReader& r) {
    const uint64_t sub = r.leb();
    if (sub <= 7) return;  // saturating truncations
    switch (sub) {
      case 8: case 12: case 14:  // memory.init, table.init, table.copy
        r.leb();
        r.leb();
        return;
      case 10:  // memory.copy
        r.leb();
        r.leb();
        return;
      case 9: case 11: case 13: case 15: case 16: case 17:
        r.leb();
        return;
      default:
        r.fail_now();
        return;
    }
  }

  static void simd(SectionReader& r) {
    const uint64_t sub = r.leb();
    if (sub <= 11 || sub == 92 || sub == 93) return memarg(r);
    if (sub == 12 || sub == 13) return r.skip(16);
    if (sub >= 21 && sub <= 34) {
      r.byte();  // lane
      return;
    }
    if (sub >= 84 && sub <= 91) {
      memarg(r);
      r.byte();
      return;
    }
    if (sub > 255) r.fail_now();
  }

  uint32_t fuel_;
  uint32_t flag_;
  std::vector<Frame> frames_;
  std::vector<Charge> charges_;
};

}  // namespace

PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings) {
  static constexpr uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kHeader, 8) != 0) damaged("bad magic or version");

  struct Section {
    uint8_t id;
    std::span<const uint8_t> body;
  };
  std::vector<Section> sections;
  {
    SectionReader module(bytes.subspan(8));
    while (module.ok() && !module.at_end()) {
      const uint8_t id = module.byte();
      const uint64_t size = module.leb();
      const uint8_t* const at = module.pos();
      module.skip(size);
      if (!module.ok()) break;
      if (section_rank(id) == 100) damaged("unknown section " + std::to_string(id));
      sections.push_back(Section{id, std::span<const uint8_t>(at, static_cast<size_t>(size))});
    }
    if (!module.ok()) damaged("a section is cut short");
  }
  auto find = [&](uint8_t id) -> const Section* {
    for (const Section& s : sections) {
      if (s.id == id) return &s;
    }
    return nullptr;
  };

  PreparedModule out;
  std::vector<std::string> types;
  if (const Section* s = find(kType)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) types.push_back(read_func_type(r));
    if (!r.ok()) damaged("the type section is cut short");
  }
  auto type_of = [&](uint64_t index) -> const std::string* {
    return index < types.size() ? &types[static_cast<size_t>(index)] : nullptr;
  };

  std::vector<uint64_t> func_types;  // imported functions first
  uint64_t global_imports = 0;
  if (const Section* s = find(kImport)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const std::string_view module_name = r.name();
      const std::string_view field = r.name();
      const uint8_t kind = r.byte();
      const std::string where = std::string(module_name) + "::" + std::string(field);
      const WasiSignature* wasi = nullptr;
      if (module_name == kWasiModule) {
        for (const auto& w : kWasi) {
          if (w.name == field) wasi = &w;
        }
      }
      const bool known = wasi != nullptr && kind == 0;
      if (!known && out.import_error.empty()) out.import_error = "unknown import: " + where + " is not provided by the host";
      switch (kind) {
        case 0: {
          const uint64_t type = r.leb();
          func_types.push_back(type);
          const std::string* sig = type_of(type);
          if (known && out.import_error.empty() && (sig == nullptr || *sig != wasi->sig)) {
            out.import_error = "incompatible import type for " + where;
          }
          break;
        }
        case 1:
          r.byte();
          skip_limits(r);
          ++out.info.table_count;
          break;
        case 2: {
          const uint8_t flags = r.byte();
          const uint64_t min = r.leb();
          if (flags & 1) r.leb();
          if (out.info.memory_count++ == 0) out.info.memory_min_pages = min;
          break;
        }
        case 3:
          r.byte();
          r.byte();
          ++global_imports;
          break;
        case 4:
          r.byte();
          r.leb();
          break;
        default:
          damaged("an import of unknown kind");
      }
    }
    if (!r.ok()) damaged("the import section is cut short");
  }
  if (const Section* s = find(kFunction)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) func_types.push_back(r.leb());
    if (!r.ok()) damaged("the function section is cut short");
  }
  if (const Section* s = find(kTable)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      r.byte();
      skip_limits(r);
      ++out.info.table_count;
    }
    if (!r.ok()) damaged("the table section is cut short");
  }
  uint64_t defined_globals = 0;
  if (const Section* s = find(kGlobal)) {
    SectionReader r(s->body);
    defined_globals = r.leb();
    if (!r.ok()) damaged("the global section is cut short");
    if (defined_globals > UINT32_MAX) damaged("too many globals");
  }
  bool has_start = false;
  out.info.start_error = "failed to find function export \"_start\"";
  if (const Section* s = find(kExport)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const std::string_view name = r.name();
      const uint8_t kind = r.byte();
      const uint64_t index = r.leb();
      if (settings.fuel && name == kFuelFlagExport) {
        throw WasmError::compile(std::string("the module exports \"") + kFuelFlagExport +
                                 "\", a name the host reserves");
      }
      if (name == "_start" && kind == 0 && !has_start) {
        has_start = true;
        const std::string* sig = index < func_types.size() ? type_of(func_types[static_cast<size_t>(index)]) : nullptr;
        if (sig == nullptr || *sig != ":") {
          out.info.start_error = "the function export \"_start\" takes parameters or returns results";
        } else {
          out.info.start_error.clear();
        }
      }
    }
    if (!r.ok()) damaged("the export section is cut short");
  }

  // The fuel globals come after every other global.
  const uint64_t fuel_global = global_imports + defined_globals;
  const uint64_t flag_global = fuel_global + 1;
  if (settings.fuel && flag_global > UINT32_MAX) damaged("too many globals");

  std::vector<uint8_t>& m = out.bytes;
  m.reserve(bytes.size() + (settings.fuel ? bytes.size() / 2 : 64));
  put_bytes(m, kHeader, 8);
  auto put_section = [&](uint8_t id, std::span<const uint8_t> body) {
    m.push_back(id);
    put_leb(m, body.size());
    put_bytes(m, body.data(), body.size());
  };
  std::vector<uint8_t> body;
  // Fuel: a counter starting at the run's fuel (capped to the signed range) and the flag.
  auto fuel_globals = [&](std::vector<uint8_t>& b) {
    const int64_t start = *settings.fuel > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                            : static_cast<int64_t>(*settings.fuel);
    b.insert(b.end(), {0x7e, 0x01, 0x42});
    put_sleb(b, start);
    b.push_back(0x0b);
    b.insert(b.end(), {0x7f, 0x01, 0x41, 0x00, 0x0b});
  };
  auto fuel_export = [&](std::vector<uint8_t>& b) {
    const std::string_view name = kFuelFlagExport;
    put_leb(b, name.size());
    put_bytes(b, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    b.push_back(0x03);
    put_leb(b, flag_global);
  };
  bool globals_written = !settings.fuel, exports_written = !settings.fuel;
  auto write_pending = [&](int rank) {
    if (!globals_written && rank > section_rank(kGlobal)) {
      body.clear();
      put_leb(body, 2);
      fuel_globals(body);
      put_section(kGlobal, body);
      globals_written = true;
    }
    if (!exports_written && rank > section_rank(kExport)) {
      body.clear();
      put_leb(body, 1);
      fuel_export(body);
      put_section(kExport, body);
      exports_written = true;
    }
  };

  for (const Section& s : sections) {
    if (s.id != kCustom) write_pending(section_rank(s.id));
    SectionReader r(s.body);
    switch (s.id) {
      case kMemory: {
        // Every defined memory's maximum is clamped to the limit, so that growing beyond it
        // fails inside the module. A minimum above the limit is kept, and refused when the
        // module is instantiated. Shared and 64-bit memories are kept as they are and refused
        // by the check of the prepared module.
        body.clear();
        const uint64_t n = r.leb();
        put_leb(body, n);
        for (uint64_t i = 0; r.ok() && i < n; ++i) {
          const uint8_t flags = r.byte();
          const uint64_t min = r.leb();
          uint64_t max = (flags & 1) ? r.leb() : 0;
          if (out.info.memory_count++ == 0) out.info.memory_min_pages = min;
          if (flags > 1) {
            body.push_back(flags);
            put_leb(body, min);
            if (flags & 1) put_leb(body, max);
            continue;
          }
          if (flags == 0 || max > settings.max_memory_pages) max = std::max(settings.max_memory_pages, min);
          body.push_back(0x01);
          put_leb(body, min);
          put_leb(body, max);
        }
        if (!r.ok() || !r.at_end()) damaged("the memory section is damaged");
        put_section(kMemory, body);
        break;
      }
      case kGlobal:
        if (!settings.fuel) {
          put_section(s.id, s.body);
          break;
        }
        body.clear();
        put_leb(body, r.leb() + 2);
        put_bytes(body, r.pos(), static_cast<size_t>(s.body.data() + s.body.size() - r.pos()));
        fuel_globals(body);
        put_section(kGlobal, body);
        globals_written = true;
        break;
      case kExport:
        if (!settings.fuel) {
          put_section(s.id, s.body);
          break;
        }
        body.clear();
        put_leb(body, r.leb() + 1);
        put_bytes(body, r.pos(), static_cast<size_t>(s.body.data() + s.body.size() - r.pos()));
        fuel_export(body);
        put_section(kExport, body);
        exports_written = true;
        break;
      case kCode: {
        if (!settings.fuel) {
          put_section(s.id, s.body);
          break;
        }
        FuelWriter writer(static_cast<uint32_t>(fuel_global), static_cast<uint32_t>(flag_global));
        body.clear();
        body.reserve(s.body.size() + s.body.size() / 2);
        const uint64_t n = r.leb();
        put_leb(body, n);
        std::vector<uint8_t> function;
        for (uint64_t i = 0; r.ok() && i < n; ++i) {
          const uint64_t size = r.leb();
          const uint8_t* const at = r.pos();
          r.skip(size);
          if (!r.ok()) break;
          function.clear();
          writer.function(std::span<const uint8_t>(at, static_cast<size_t>(size)), function);
          put_leb(body, function.size());
          put_bytes(body, function.data(), function.size());
        }
        if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
        put_section(kCode, body);
        break;
      }
      default:
        put_section(s.id, s.body);
        break;
    }
  }
  write_pending(100);
  if (settings.fuel) out.info.fuel = true;
  return out;
}

}  // namespace hv::wasm
