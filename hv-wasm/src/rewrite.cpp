// Validating and rewriting modules with wabt.
#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/error-formatter.h>
#include <wabt/ir.h>
#include <wabt/stream.h>
#include <wabt/validator.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "internal.hpp"

namespace hv::wasm {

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

std::string signature_text(const wabt::FuncSignature& sig) {
  std::string s;
  for (wabt::Type t : sig.param_types) s += t == wabt::Type::I32 ? 'i' : t == wabt::Type::I64 ? 'I' : '?';
  s += ':';
  for (wabt::Type t : sig.result_types) s += t == wabt::Type::I32 ? 'i' : t == wabt::Type::I64 ? 'I' : '?';
  return s;
}

wabt::Features features() {
  wabt::Features f;  // wabt's defaults: the finished proposals
  f.enable_exceptions();
  return f;
}

std::string errors_text(const wabt::Errors& errors) {
  std::string text = wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // One line per error; join them.
  std::replace(text.begin(), text.end(), '\n', ';');
  return text.empty() ? "invalid module" : text;
}

void check_imports(const wabt::Module& module) {
  for (const wabt::Import* import : module.imports) {
    std::string where = import->module_name + "::" + import->field_name;
    if (import->module_name != kWasiModule) {
      throw WasmError::instantiate("unknown import: " + where + " is not provided by the host");
    }
    const WasiSignature* wasi = nullptr;
    for (const auto& w : kWasi) {
      if (w.name == import->field_name) wasi = &w;
    }
    if (wasi == nullptr || import->kind() != wabt::ExternalKind::Func) {
      throw WasmError::instantiate("unknown import: " + where + " is not provided by the host");
    }
    const auto* func = wabt::cast<wabt::FuncImport>(import);
    std::string sig = signature_text(func->func.decl.sig);
    if (sig != wasi->sig) {
      throw WasmError::instantiate("incompatible import type for " + where);
    }
  }
}

std::string start_problem(const wabt::Module& module) {
  const wabt::Export* start = module.GetExport("_start");
  if (start == nullptr || start->kind != wabt::ExternalKind::Func) {
    return "failed to find function export \"_start\"";
  }
  const wabt::Func* func = module.GetFunc(start->var);
  if (func == nullptr || func->GetNumParams() != 0 || func->GetNumResults() != 0) {
    return "the function export \"_start\" takes parameters or returns results";
  }
  return {};
}

// Fuel: one counter global per module, charged at every function entry and loop head with
// the number of instructions up to the next loop head, and a flag global, exported, set
// before the module is stopped with a trap.
class FuelInstrumenter {
 public:
  FuelInstrumenter(wabt::Index fuel_global, wabt::Index flag_global)
      : fuel_(fuel_global), flag_(flag_global) {}

  void instrument(wabt::ExprList& body) {
    for (wabt::Expr& e : body) descend(e);
    insert_check(body, cost(body));
  }

 private:
  static uint64_t cost(const wabt::ExprList& exprs) {
    uint64_t n = 0;
    for (const wabt::Expr& e : exprs) {
      n += 1;
      switch (e.type()) {
        case wabt::ExprType::Block:
          n += cost(wabt::cast<wabt::BlockExpr>(&e)->block.exprs);
          break;
        case wabt::ExprType::If: {
          const auto* i = wabt::cast<wabt::IfExpr>(&e);
          n += cost(i->true_.exprs) + cost(i->false_);
          break;
        }
        case wabt::ExprType::Try: {
          const auto* t = wabt::cast<wabt::TryExpr>(&e);
          n += cost(t->block.exprs);
          for (const wabt::Catch& c : t->catches) n += cost(c.exprs);
          break;
        }
        default:  // a loop is charged at its own head
          break;
      }
    }
    return std::max<uint64_t>(n, 1);
  }

  void descend(wabt::Expr& e) {
    switch (e.type()) {
      case wabt::ExprType::Block:
        for (wabt::Expr& c : wabt::cast<wabt::BlockExpr>(&e)->block.exprs) descend(c);
        break;
      case wabt::ExprType::Loop:
        instrument(wabt::cast<wabt::LoopExpr>(&e)->block.exprs);
        break;
      case wabt::ExprType::If: {
        auto* i = wabt::cast<wabt::IfExpr>(&e);
        for (wabt::Expr& c : i->true_.exprs) descend(c);
        for (wabt::Expr& c : i->false_) descend(c);
        break;
      }
      case wabt::ExprType::Try: {
        auto* t = wabt::cast<wabt::TryExpr>(&e);
        for (wabt::Expr& c : t->block.exprs) descend(c);
        for (wabt::Catch& k : t->catches) {
          for (wabt::Expr& c : k.exprs) descend(c);
        }
        break;
      }
      default:
        break;
    }
  }

  // fuel -= cost; if fuel < 0 { flag = 1; unreachable }
  void insert_check(wabt::ExprList& body, uint64_t n) {
    auto pos = body.begin();
    auto add = [&](std::unique_ptr<wabt::Expr> e) { body.insert(pos, std::move(e)); };
    wabt::Var fuel(fuel_, wabt::Location());
    wabt::Var flag(flag_, wabt::Location());
    add(std::make_unique<wabt::GlobalGetExpr>(fuel));
    add(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(n)));
    add(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    add(std::make_unique<wabt::GlobalSetExpr>(fuel));
    add(std::make_unique<wabt::GlobalGetExpr>(fuel));
    add(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    add(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    auto when = std::make_unique<wabt::IfExpr>();
    when->true_.exprs.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(1)));
    when->true_.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(flag));
    when->true_.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
    add(std::move(when));
  }

  wabt::Index fuel_;
  wabt::Index flag_;
};

void add_fuel(wabt::Module& module, uint64_t fuel) {
  if (module.GetExport(kFuelFlagExport) != nullptr) {
    throw WasmError::compile(std::string("the module exports \"") + kFuelFlagExport +
                             "\", a name the host reserves");
  }
  // Starting fuel above the signed range would read as negative: cap it.
  int64_t start = fuel > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(fuel);

  auto fuel_index = static_cast<wabt::Index>(module.globals.size());
  auto fuel_field = std::make_unique<wabt::GlobalModuleField>(wabt::Location(), "");
  fuel_field->global.type = wabt::Type::I64;
  fuel_field->global.mutable_ = true;
  fuel_field->global.init_expr.push_back(
      std::make_unique<wabt::ConstExpr>(wabt::Const::I64(static_cast<uint64_t>(start))));
  module.AppendField(std::move(fuel_field));

  auto flag_index = static_cast<wabt::Index>(module.globals.size());
  auto flag_field = std::make_unique<wabt::GlobalModuleField>(wabt::Location(), "");
  flag_field->global.type = wabt::Type::I32;
  flag_field->global.mutable_ = true;
  flag_field->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(0)));
  module.AppendField(std::move(flag_field));

  auto export_field = std::make_unique<wabt::ExportModuleField>(wabt::Location());
  export_field->export_.name = kFuelFlagExport;
  export_field->export_.kind = wabt::ExternalKind::Global;
  export_field->export_.var = wabt::Var(flag_index, wabt::Location());
  module.AppendField(std::move(export_field));

  FuelInstrumenter instrumenter(fuel_index, flag_index);
  for (size_t i = module.num_func_imports; i < module.funcs.size(); ++i) {
    instrumenter.instrument(module.funcs[i]->exprs);
  }
}

}  // namespace

namespace {

// Reads the section headers and the import, table, memory and export sections of a module,
// bounds-checked; nothing more.
class SectionReader {
 public:
  explicit SectionReader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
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

PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings) {
  wabt::Errors errors;
  wabt::Module module;
  wabt::ReadBinaryOptions read_options(features(), nullptr, /*read_debug_names=*/true,
                                       /*stop_on_first_error=*/true,
                                       /*fail_on_custom_section_error=*/false);
  if (wabt::Failed(wabt::ReadBinaryIr("module", bytes.data(), bytes.size(), read_options, &errors,
                                      &module))) {
    throw WasmError::compile(errors_text(errors));
  }
  wabt::ValidateOptions validate_options(features());
  if (wabt::Failed(wabt::ValidateModule(&module, &errors, validate_options))) {
    throw WasmError::compile(errors_text(errors));
  }
  check_imports(module);

  PreparedModule out;
  out.info.memory_count = static_cast<uint32_t>(module.memories.size());
  out.info.table_count = static_cast<uint32_t>(module.tables.size());
  out.info.start_error = start_problem(module);
  if (!module.memories.empty()) out.info.memory_min_pages = module.memories[0]->page_limits.initial;

  // Clamp every defined memory's maximum to the limit, so that growing beyond it fails
  // inside the module. A minimum above the limit is kept valid here and refused when the
  // module is instantiated.
  for (size_t i = module.num_memory_imports; i < module.memories.size(); ++i) {
    wabt::Limits& limits = module.memories[i]->page_limits;
    if (limits.is_64) continue;  // refused by the engine
    if (!limits.has_max || limits.max > settings.max_memory_pages) {
      limits.max = std::max(settings.max_memory_pages, limits.initial);
      limits.has_max = true;
    }
  }

  if (settings.fuel) {
    add_fuel(module, *settings.fuel);
    out.info.fuel = true;
  }

  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features(), /*canonicalize_lebs=*/true,
                                         /*relocatable=*/false, /*write_debug_names=*/true);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
    throw WasmError::compile("the rewritten module could not be written");
  }
  const std::vector<uint8_t>& data = stream.output_buffer().data;
  out.bytes.assign(data.begin(), data.end());
  return out;
}

}  // namespace hv::wasm
