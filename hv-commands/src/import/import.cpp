#include "import/import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "admin/cli_table.hpp"
#include "hv/alloy/import.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/json_forms.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/import_record.hpp"
#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/error.hpp"
#include "hv/core/selector.hpp"
#include "hv/core/text.hpp"
#include "hv/elastic/import.hpp"
#include "hv/lscl/logstash_import.hpp"
#include "hv/lscl/vector_import.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/spec/load.hpp"
#include "hv/telegraf/hiera.hpp"
#include "hv/telegraf/telegraf_import.hpp"

namespace hv::cmd::imports {

namespace cli = hv::core::cli;
namespace fs = std::filesystem;
using hv::core::InputPath;
using hv::core::Json;
using hv::spec::ImportedFile;
using hv::spec::ImportOptions;

namespace {

constexpr const char* kOwnerHelp = "Owner team of the layers";
constexpr const char* kSelectorHelp = "Selector of the layers, short form (default: every host)";
constexpr const char* kPrefixHelp = "Directory of the layers in the working copy";

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// A FIFO, socket, device, folder or link where a file is to be written is refused before
// anything is written: opening a FIFO for writing would wait for a reader for ever. A path
// through a link, or out of the working copy, is refused here as the write would refuse it.
void refuse_target_of_other_type(const WorkingCopy& wc, std::string_view path) {
  refuse_paths_leaving(wc.root, path);
  struct stat st {};
  if (::lstat((wc.root / fs::path(std::string(path))).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISDIR(st.st_mode)  ? "a directory"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                                            : "of another kind";
  throw hv::Error("the import would replace " + std::string(path) + ", which is " + kind +
                  ", not a regular file; remove it first");
}

// Writes the layers, with the import record of what they hold: written first naming what is
// about to be written (one that cannot be written stops the import before its first layer),
// so that an import stopped anywhere leaves every layer recorded, as what it held before or
// what it holds now, and any later import may replace it; then as what was written.
void write_recorded(const WritePermit& permit,
                    const std::vector<std::pair<std::string_view, std::string_view>>& writes,
                    const FileChanges& changes, ImportRecord record) {
  ImportRecord planned = record;
  for (const auto& [path, text] : writes) {
    const auto it = changes.find(std::string(path));
    const bool held = it != changes.end() && it->second && record.wrote(path, *it->second);
    planned.plan(std::string(path), text, held ? std::optional<std::string_view>(*it->second) : std::nullopt);
  }
  if (planned != record) write_import_record(permit, planned);

  std::vector<std::string> written;
  // One writer for every file: each folder is swept once.
  TreeWriter writer(permit);
  // A write that fails stops the import: the record of what was written, if it can be written
  // (the planned one holds too), then the write's error.
  const auto stop = [&](const hv::Error& e) {
    try {
      if (record != planned) write_import_record(permit, record);
    } catch (const hv::Error&) {
    }
    if (written.empty()) e.raise();
    throw hv::with_context("import stopped after writing " + joined(written), e);
  };
  for (const auto& [path, text] : writes) {
    try {
      writer.write(path, text);
    } catch (const InTheWayError& e) {
      stop(in_the_way_failure(e, "the import"));
    } catch (const hv::Error& e) {
      stop(e);
    }
    record.note(std::string(path), text);
    written.emplace_back(path);
  }
  try {
    if (record != planned) write_import_record(permit, record);
  } catch (const hv::Error& e) {
    throw hv::with_context("import stopped after writing " + joined(written), e);
  }
}

// The arguments shared by the layer importers: owner, selector, precedence, prefix.
struct LayerArgs {
  std::string path;
  std::string owner;
  std::optional<std::string> selector;
  std::int64_t precedence = 400;
  std::string prefix;

  ImportOptions options() const { return import_options(owner, selector, precedence, prefix); }
};

LayerArgs layer_args(const cli::ParseResult& r, const std::string& path_id) {
  LayerArgs a;
  a.path = cli::required_text(r, path_id);
  a.owner = cli::optional_text(r, "owner").value_or("admins");
  a.selector = cli::optional_text(r, "selector");
  a.precedence = cli::optional_number<std::int64_t>(r, "precedence").value_or(400);
  a.prefix = cli::optional_text(r, "prefix").value_or("layers/imported");
  return a;
}

std::vector<cli::Arg> layer_options() {
  return {cli::Arg::option("owner", "owner", "OWNER", kOwnerHelp).def("admins"),
          cli::Arg::option("selector", "selector", "SELECTOR", kSelectorHelp),
          cli::Arg::option("precedence", "precedence", "PRECEDENCE", "")
              .def("400")
              .typed(cli::ValueType::I64)
              .allow_hyphen_values(),
          cli::Arg::option("prefix", "prefix", "PREFIX", kPrefixHelp).def("layers/imported")};
}

cli::Command layer_command(std::string name, std::string about, cli::Arg path, std::vector<cli::Arg> extra = {}) {
  std::vector<cli::Arg> args{std::move(path)};
  for (auto& a : layer_options()) args.push_back(std::move(a));
  for (auto& a : extra) args.push_back(std::move(a));
  return admin::leaf(std::move(name), std::move(about), std::move(args));
}

cli::Arg config_path_arg(const char* help) {
  return cli::Arg::pos("path", "PATH", help).typed(cli::ValueType::Path).req();
}

// The one file of an import as the list that is written: moved in, where a list made from
// braces would copy it, text and all.
std::vector<ImportedFile> one_file(ImportedFile file) {
  std::vector<ImportedFile> files;
  files.push_back(std::move(file));
  return files;
}

// How a configuration over the key or size limit of one layer is imported all the same: split
// into several files. The importers that make a layer of each file of a folder import the
// folder; the others join a folder's files into one layer (Alloy loads them as one module, the
// Beats one host's configurations), so each file is imported on its own, a layer of each. A
// Hiera data file is the layer of the hosts its path names: its plugins are split between data
// files of the levels that match those hosts. Each with the files its import reads.
struct SplitInto {
  std::string_view agent;
  std::string_view files;
  bool folder = true;      // importing the folder makes a layer of each file
  std::string_view way{};  // the way on in words of its own, where splitting files is not it
};
constexpr SplitInto kTelegrafSplit{"telegraf", "*.conf files"};
constexpr SplitInto kVectorSplit{"vector", ".toml, .yaml or .json files"};
constexpr SplitInto kLogstashSplit{"logstash", "config files"};
constexpr SplitInto kAlloySplit{"alloy", ".alloy files", false};
constexpr SplitInto kFilebeatSplit{"filebeat", ".yml files", false};
constexpr SplitInto kWinlogbeatSplit{"winlogbeat", ".yml files", false};
constexpr SplitInto kHieraSplit{"hiera", "", true,
                                "move some of its telegraf:: plugins into the data file of another level that "
                                "matches the same hosts, which makes a layer of each data file"};

// `import_files()`, a layer over the key or size limit refused with the way on when the
// importer has one.
template <class Import>
auto with_way_past_key_limit(const std::optional<SplitInto>& split, Import&& import_files) {
  const auto way_on = [&] {
    if (!split->way.empty()) return "; " + std::string(split->way);
    const std::string command = "halvornctl import " + std::string(split->agent);
    if (!split->folder) {
      return "; split the configuration into several " + std::string(split->files) + " and import each on its own (" +
             command + " FILE), which makes a layer of each file";
    }
    return "; split the configuration into several " + std::string(split->files) +
           " in one folder and import the folder (" + command + " FOLDER), which makes a layer of each file";
  };
  try {
    return import_files();
  } catch (const hv::spec::TooManyKeys& e) {
    if (!split) throw;
    throw hv::spec::TooManyKeys(e.message() + way_on(), e.keys());
  } catch (const hv::spec::TooLargeFile& e) {
    if (!split) throw;
    throw hv::spec::TooLargeFile(e.message() + way_on(), e.bytes());
  }
}

// What every handler does first: the working copy, then the options, then the source as
// given, read relative to the current directory and named as typed.
template <class Import>
std::uint8_t run_layer_import(const CommandContext& ctx, const LayerArgs& a, const std::optional<SplitInto>& split,
                              Import&& importer) {
  const LockedWorkingCopy locked = lock_working_copy(ctx.cwd);
  const ImportOptions options = a.options();
  const std::vector<ImportedFile> files =
      with_way_past_key_limit(split, [&] { return importer(InputPath::typed(a.path, ctx.cwd), options); });
  write_import_result(ctx, locked, files);
  return 0;
}

std::uint8_t import_telegraf_cmd(const CommandContext& ctx, const LayerArgs& a, const std::optional<std::string>& local) {
  const LockedWorkingCopy locked = lock_working_copy(ctx.cwd);
  const ImportOptions options = a.options();
  const auto import_path = [&](const std::string& path, const ImportOptions& o) {
    return with_way_past_key_limit(kTelegrafSplit, [&] {
      return hv::telegraf::import_telegraf(InputPath::typed(path, ctx.cwd), o);
    });
  };
  std::vector<ImportedFile> files = import_path(a.path, options);
  if (local) {
    // The local configuration is read for its plugins only, never written: what the loader
    // would refuse in it does not matter.
    ImportOptions read_only = options;
    read_only.written = false;
    hv::telegraf::warn_side_by_side(files, import_path(*local, read_only));
  }
  write_import_result(ctx, locked, files);
  return 0;
}

struct HieraArgs {
  std::string dir;
  std::string owner;
  std::string prefix;
  std::vector<std::string> facts;
};

// The chosen importer with its arguments; filebeat and winlogbeat differ only in the beat.
struct ImportCommand {
  struct Telegraf {
    LayerArgs layer;
    std::optional<std::string> local;
  };
  struct Vector {
    LayerArgs layer;
  };
  struct Logstash {
    LayerArgs layer;
    bool escapes = false;
  };
  struct Alloy {
    LayerArgs layer;
  };
  struct Hiera {
    HieraArgs args;
  };
  struct Beats {
    LayerArgs layer;
    hv::elastic::Beat beat;
  };
  std::variant<Telegraf, Vector, Logstash, Alloy, Hiera, Beats> value;
};

std::uint8_t import_hiera_cmd(const CommandContext& ctx, const HieraArgs& a) {
  const LockedWorkingCopy locked = lock_working_copy(ctx.cwd);
  hv::telegraf::HieraImportOptions options;
  options.facts = hiera_facts(a.facts);
  options.owner = a.owner;
  options.prefix = a.prefix;
  hv::telegraf::HieraImport result = with_way_past_key_limit(kHieraSplit, [&] {
    return hv::telegraf::import_hiera(InputPath::typed(a.dir, ctx.cwd), options);
  });
  if (!result.files.empty()) {
    auto& warnings = result.files.front().warnings;
    warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  }
  write_import_result(ctx, locked, result.files);
  return 0;
}

}  // namespace

ImportOptions import_options(std::string owner, const std::optional<std::string>& selector, std::int64_t precedence,
                             std::string prefix) {
  ImportOptions o;
  if (selector) {
    try {
      o.selector = hv::core::selector_to_json(hv::core::parse_selector_text(*selector));
    } catch (const hv::Error& e) {
      throw hv::Error("invalid selector: " + e.message());
    }
  }
  o.owner = std::move(owner);
  o.prefix = std::move(prefix);
  o.precedence = precedence;
  return o;
}

std::map<std::string, std::string> hiera_facts(const std::vector<std::string>& values) {
  std::map<std::string, std::string> facts;
  for (const auto& v : values) {
    const auto eq = v.find('=');
    // A usage error (exit 2), though the import's other failures are plain: a --fact value
    // not of the form is a mistake on the command line like a malformed --table or --label,
    // and scripts tell such mistakes from failed imports by that exit code.
    if (eq == std::string::npos) throw hv::usage_error("--fact " + v + ": expected VAR=LABEL");
    const std::string_view text(v);
    facts[std::string(hv::core::trim_white_space(text.substr(0, eq)))] =
        std::string(hv::core::trim_white_space(text.substr(eq + 1)));
  }
  return facts;
}

Json imported_files_json(std::span<const ImportedFile> files) {
  Json items = Json::array();
  for (const auto& f : files) {
    Json extra = Json::array();
    for (const auto& [path, text] : f.files) extra.push_back(path);
    items.push_back(Json{{"files", std::move(extra)},
                         {"instances", texts_to_json(f.instances)},
                         {"path", f.path},
                         {"secrets", texts_to_json(f.secrets)},
                         {"source", f.source},
                         {"warnings", texts_to_json(f.warnings)}});
  }
  return items;
}

void write_import_result(const CommandContext& ctx, const LockedWorkingCopy& locked,
                         std::span<const ImportedFile> files) {
  const WorkingCopy& wc = locked.wc;
  // Every (path, text) to write, in order.
  std::vector<std::pair<std::string_view, std::string_view>> writes;
  for (const auto& f : files) {
    writes.emplace_back(f.path, f.text);
    for (const auto& [path, text] : f.files) writes.emplace_back(path, text);
  }

  // A file the loader would not take for a spec file (a --prefix with a hidden folder, a path
  // over its length) would be invisible to status and never submitted.
  for (const auto& [path, text] : writes) {
    if (const std::optional<std::string> problem = hv::spec::spec_path_problem(path)) {
      throw hv::Error("the import would write " + hv::core::quoted(path) + ", which is not a valid spec path: " +
                      *problem);
    }
  }
  for (const auto& [path, text] : writes) refuse_target_of_other_type(wc, path);

  // A working file that differs from the base holds the user's work, unless it is still
  // what an import wrote there: replacing it would lose that work unless the import writes
  // the very same text.
  const FileChanges changes = working_copy_status(wc);
  ImportRecord record = read_import_record(wc);
  std::vector<std::string> clobbered;
  for (const auto& [path, text] : writes) {
    const auto it = changes.find(std::string(path));
    if (it == changes.end() || !it->second || *it->second == text || record.wrote(path, *it->second)) continue;
    if (std::find(clobbered.begin(), clobbered.end(), path) == clobbered.end()) clobbered.emplace_back(path);
  }
  if (!clobbered.empty()) {
    throw hv::Error("the import would replace local changes to " + joined(clobbered) +
                    "; restore or remove " + (clobbered.size() == 1 ? "it" : "them") + " first");
  }

  write_recorded(locked.permit(), writes, changes, std::move(record));

  if (ctx.json) {
    ctx.print_json(Json{{"items", imported_files_json(files)}});
    return;
  }
  for (const auto& f : files) {
    print_line(ctx, f.source + " \u2192 " + f.path + " (" + std::to_string(f.instances.size()) + " instance(s))");
    for (const auto& [path, text] : f.files) print_line(ctx, "  + " + path);
    for (const auto& w : f.warnings) print_line(ctx, "  warning: " + w);
  }
}

cli::Command& define_import(cli::Command& cmd) {
  cmd.subcommand(layer_command(
      "telegraf", "Turn a Telegraf config directory into layers",
      cli::Arg::pos("dir", "DIR", "telegraf.conf or a directory of *.conf files").typed(cli::ValueType::Path).req(),
      {cli::Arg::option("local", "local", "LOCAL",
                        "Side-by-side mode: the config directory that stays on the hosts; its input plugins that "
                        "the import also defines are reported")
           .typed(cli::ValueType::Path)}));
  cmd.subcommand(layer_command("vector", "Turn a Vector config file or config directory into layers",
                               config_path_arg("A config file or a config directory")));
  cmd.subcommand(layer_command(
      "logstash", "Turn a Logstash pipeline config file or directory into layers",
      config_path_arg("A pipeline config file, or a directory of them (one pipeline)"),
      {cli::Arg::flag("escapes", "escapes", "The config is read with config.support_escapes: true")}));
  cmd.subcommand(layer_command("alloy", "Turn an Alloy config file, or a directory Alloy loads as one, into a layer",
                               config_path_arg("A config file or a config directory")));
  cmd.subcommand(admin::leaf(
      "hiera", "Turn a Hiera 5 hierarchy's telegraf::* data into Telegraf layers, a precedence band per level",
      {cli::Arg::pos("dir", "DIR", "The directory with hiera.yaml (a Puppet environment or module)")
           .typed(cli::ValueType::Path)
           .req(),
       cli::Arg::option("owner", "owner", "OWNER", kOwnerHelp).def("admins"),
       cli::Arg::option("prefix", "prefix", "PREFIX",
                        "Directory of the layers in the working copy, one subdirectory per level")
           .def("layers/hiera"),
       cli::Arg::option("facts", "fact", "VAR=LABEL",
                        "The label a fact or variable of the hierarchy's paths corresponds to, e.g. ::datacenter=dc "
                        "(repeatable)")
           .many()}));
  cmd.subcommand(layer_command(
      "filebeat", "Turn filebeat.yml, or a directory of Filebeat instances of one host, into an Elastic Agent layer with routes",
      config_path_arg("A config file or a config directory")));
  cmd.subcommand(layer_command(
      "winlogbeat",
      "Turn winlogbeat.yml, or a directory of Winlogbeat instances of one host, into an Elastic Agent layer with routes",
      config_path_arg("A config file or a config directory")));
  return cmd;
}

namespace {

ImportCommand read_import(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  using I = ImportCommand;
  if (name == "telegraf") return {I::Telegraf{layer_args(s, "dir"), cli::optional_text(s, "local")}};
  if (name == "hiera") {
    return {I::Hiera{{cli::required_text(s, "dir"), cli::optional_text(s, "owner").value_or("admins"),
                      cli::optional_text(s, "prefix").value_or("layers/hiera"), s.get_many("facts")}}};
  }
  LayerArgs a = layer_args(s, "path");
  if (name == "vector") return {I::Vector{std::move(a)}};
  if (name == "logstash") return {I::Logstash{std::move(a), cli::flag(s, "escapes")}};
  if (name == "alloy") return {I::Alloy{std::move(a)}};
  if (name == "filebeat") return {I::Beats{std::move(a), hv::elastic::Beat::filebeat}};
  if (name == "winlogbeat") return {I::Beats{std::move(a), hv::elastic::Beat::winlogbeat}};
  throw cli::invalid_subcommand(name);
}

std::uint8_t import_cmd(const CommandContext& ctx, const ImportCommand& command) {
  using I = ImportCommand;
  return dispatch(
      command.value, [&](const I::Telegraf& c) { return import_telegraf_cmd(ctx, c.layer, c.local); },
      [&](const I::Vector& c) {
        return run_layer_import(ctx, c.layer, kVectorSplit,
                                [](const InputPath& p, const ImportOptions& o) { return hv::lscl::import_vector(p, o); });
      },
      [&](const I::Logstash& c) {
        return run_layer_import(ctx, c.layer, kLogstashSplit, [&](const InputPath& p, const ImportOptions& o) {
          return hv::lscl::import_logstash(p, o, c.escapes);
        });
      },
      [&](const I::Alloy& c) {
        // The layer names its source as typed (it is committed and shared), read below the
        // working directory.
        return run_layer_import(ctx, c.layer, kAlloySplit, [&](const InputPath&, const ImportOptions& o) {
          return one_file(hv::alloy::import_alloy(fs::path(c.layer.path), o, ctx.cwd));
        });
      },
      [&](const I::Hiera& c) { return import_hiera_cmd(ctx, c.args); },
      [&](const I::Beats& c) {
        const SplitInto& split = c.beat == hv::elastic::Beat::filebeat ? kFilebeatSplit : kWinlogbeatSplit;
        return run_layer_import(ctx, c.layer, split, [&](const InputPath& p, const ImportOptions& o) {
          return one_file(hv::elastic::import_elastic(c.beat, p, o));
        });
      });
}

}  // namespace

FamilyHandler bind_import(const cli::ParseResult& r) {
  return bind_command<&read_import, &import_cmd>(r);
}

}  // namespace hv::cmd::imports
