#include "mib/mib.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/output/table_writer.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/mib/file.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"
#include "mib/json_stream.hpp"

namespace hv::cmd::mib {

namespace cli = hv::core::cli;

std::array<std::string_view, 6> mib_object_cells(const hv::mib::MibObject& o) {
  auto text = [](const std::optional<std::string_view>& t) { return t.value_or(std::string_view()); };
  return {o.name, o.oid, hv::mib::mib_kind_text(o.kind), text(o.syntax), text(o.access), text(o.units)};
}

namespace {

// Text written in blocks of whole lines rather than built whole: a listing of every object of
// a large set of MIBs runs to many megabytes.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

// The unresolved definitions, the set's warnings and `more` on standard error, many lines to a
// write. Each is one line whatever the names it quotes hold (a file name may hold a line feed).
void print_warnings(const CommandContext& ctx, const hv::mib::MibSet& set, const std::vector<std::string>& more) {
  std::string block;
  auto line = [&](std::string_view text) {
    append_line(block, text);
    if (block.size() >= kBlockBytes) {
      ctx.eprint(block);
      block.clear();
    }
  };
  for (const auto& u : set.unresolved) {
    line("unresolved: " + hv::mib::mib_unresolved_text(u));
  }
  for (const auto& w : set.warnings) line("warning: " + w);
  for (const auto& w : more) line("warning: " + w);
  if (!block.empty()) ctx.eprint(block);
}

// The table of the objects, cells cut to kMibCellChars, written a block at a time.
void print_table(const CommandContext& ctx, const std::vector<const hv::mib::MibObject*>& objects) {
  static constexpr std::array<std::string_view, 6> kHeaders = {"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"};
  TableWriter table(kHeaders, kMibCellChars);
  for (const auto* o : objects) table.measure(mib_object_cells(*o));
  TableWriter::Printer out(table, ctx);
  for (const auto* o : objects) out.row(mib_object_cells(*o));
  out.finish();
}

// Each description the document will hold read back once before anything is written: a file
// changed since it was read stops the command with its error and no output. One changed
// after this, while the document is written, still stops it (exit 1), the document cut short
// at the end of a block (never a whole document).
void check_descriptions(const hv::mib::MibSet& set, const std::vector<const hv::mib::MibObject*>& objects,
                        hv::mib::MibDescriptionFiles& files) {
  if (set.description_places.empty()) return;
  for (const auto* o : objects) {
    const hv::mib::MibTextPlace& place = set.description_places[static_cast<std::size_t>(o - set.objects.data())];
    if (place.present()) files.check(place);
  }
}

// The JSON document of the listing, written a block at a time: the text is the one the JSON
// printer makes of {"modules", "objects", "telegraf" (with --telegraf), "unresolved"}. Each
// object is written whole, its description read back from its file (`files`) where the set
// holds its place, so that no more than a block of descriptions is held at once.
void print_json(const CommandContext& ctx, const hv::mib::MibSet& set,
                const std::vector<const hv::mib::MibObject*>& objects, const std::string* telegraf,
                hv::mib::MibDescriptionFiles& files) {
  std::string block;
  block.reserve(kBlockBytes + 4096);
  PrettyJsonStream json(block);
  auto flush_when_full = [&] {
    if (block.size() >= kBlockBytes) {
      ctx.print_json_text(block);
      block.clear();
    }
  };
  json.begin_object();
  json.member("modules", std::span<const std::string>(set.modules));
  json.key("objects");
  json.begin_array();
  for (const auto* o : objects) {
    // The members in byte order of their names.
    json.begin_object();
    if (o->access) json.member("access", *o->access);
    if (o->description) json.member("description", *o->description);
    if (!set.description_places.empty()) {
      const hv::mib::MibTextPlace& place = set.description_places[static_cast<std::size_t>(o - set.objects.data())];
      if (place.present()) json.member("description", files.description(place));
    }
    if (!o->index.empty()) json.member("index", o->index);
    json.member("kind", hv::mib::mib_kind_text(o->kind));
    json.member("module", o->module);
    json.member("name", o->name);
    json.member("oid", o->oid);
    if (o->syntax) json.member("syntax", *o->syntax);
    if (o->units) json.member("units", *o->units);
    json.end_object();
    flush_when_full();
  }
  json.end_array();
  if (telegraf != nullptr) json.member("telegraf", *telegraf);
  json.key("unresolved");
  json.begin_array();
  for (const auto& u : set.unresolved) {
    json.begin_object();
    json.member("module", u.module);
    json.member("name", u.name);
    json.member("parent", u.parent);
    json.end_object();
    flush_when_full();
  }
  json.end_array();
  json.end_object();
  block.push_back('\n');
  ctx.print_json_text(block);
}

}  // namespace

std::uint8_t mib_cmd(const CommandContext& ctx, const MibArgs& args) {
  // The files are read one after the other through one buffer: the reader keeps what it
  // needs of each. Descriptions are shown in the JSON document only, and read back from their
  // files as it is written: they are most of a MIB's text (bench/mib_json_memory.sh: peak
  // memory 1.00x the table's on 1,000 description-heavy files, 4.2x with them kept).
  using Descriptions = hv::mib::MibReader::Descriptions;
  hv::mib::MibReader reader({.descriptions = ctx.json ? Descriptions::Place : Descriptions::None});
  hv::mib::MibDescriptionFiles descriptions;
  std::string text;
  // An empty path would name the working directory itself: a mistake on the command line,
  // like a missing FILE.
  if (std::find(args.files.begin(), args.files.end(), std::string()) != args.files.end()) {
    throw hv::usage_error("\"\": an empty path names no file");
  }
  for (const auto& file : args.files) {
    // A relative path is read from the working directory; the source, the warnings and the
    // errors keep the name as typed, shown as text (bytes that are not UTF-8 as U+FFFD).
    std::filesystem::path path = ctx.cwd / std::filesystem::path(file);
    const std::string name = hv::core::to_valid_utf8(file);
    const hv::mib::MibFileRead read = hv::mib::read_mib_file(path, text, hv::mib::kMaxMibFileBytes, name);
    reader.add(name, text, read.text_is_bytes);
    descriptions.add(std::move(path), name);
  }
  text = std::string();
  const hv::mib::MibSet set = reader.finish();

  // What the names chose where a name stands for more than one object, and the objects the
  // options leave out for another of their name.
  std::vector<std::string> notes;
  const std::vector<const hv::mib::MibObject*> selected = hv::mib::select_mib_objects(set, args.objects, &notes);
  std::string options;
  if (args.telegraf) {
    if (args.objects.empty()) throw hv::Error("--telegraf needs --object NAME");
    options = hv::mib::write_snmp_tables(set, args.objects, args.instance, &notes);
  }

  print_warnings(ctx, set, notes);

  if (ctx.json) {
    check_descriptions(set, selected, descriptions);
    print_json(ctx, set, selected, args.telegraf ? &options : nullptr, descriptions);
    return 0;
  }
  if (args.telegraf) {
    ctx.print(options);
    return 0;
  }
  print_table(ctx, selected);
  return 0;
}

cli::Command& define_mib(cli::Command& cmd) {
  cmd.arg(cli::Arg::option("objects", "object", "NAME",
                           "Only these objects and those below them; with --telegraf, the objects to poll")
              .many());
  cmd.arg(cli::Arg::flag("telegraf", "telegraf", "Print inputs.snmp options with numeric OIDs for the objects"));
  cmd.arg(cli::Arg::option("instance", "instance", "KEY", "Instance key of the printed options").def("inputs.snmp"));
  cmd.arg(cli::Arg::pos("files", "FILE", "MIB files; names resolve across them and the SNMPv2-SMI roots")
              .typed(cli::ValueType::Path)
              .many()
              .req());
  return cmd;
}

FamilyHandler bind_mib(const cli::ParseResult& r) {
  MibArgs a;
  a.objects = r.get_many("objects");
  a.telegraf = cli::flag(r, "telegraf");
  a.instance = cli::optional_text(r, "instance").value_or("inputs.snmp");
  a.files = r.get_many("files");
  return [a = std::move(a)](const CommandContext& ctx) { return mib_cmd(ctx, a); };
}

}  // namespace hv::cmd::mib
