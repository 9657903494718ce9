// `import`: existing agent configurations (Telegraf, Hiera, Vector, Logstash, Alloy,
// Filebeat, Winlogbeat) turned into spec files of the working copy. Works offline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::cmd::imports {

hv::core::cli::Command& define_import(hv::core::cli::Command& cmd);
FamilyHandler bind_import(const hv::core::cli::ParseResult& r);

// The importer options: a selector text is parsed in the short form and kept as its JSON
// form. Throws the plain error "invalid selector: {}".
hv::spec::ImportOptions import_options(std::string owner, const std::optional<std::string>& selector,
                                       std::int64_t precedence, std::string prefix);

// The --fact VAR=LABEL values as a map: split at the first "=", both sides trimmed, a later
// variable replacing an earlier one. Throws UsageError "--fact {}: expected VAR=LABEL".
std::map<std::string, std::string> hiera_facts(const std::vector<std::string>& values);

// Writes every imported file and its extra files below the working-copy root, notes their
// digests in the working copy's import record, then prints the summary (text or
// {"items": [...]}). Before anything is written, refuses a path the spec loader would refuse
// ("the import would write {quoted path}, which is not a valid spec path: {reason}"), a
// target that is no regular file (a FIFO, socket, device, folder or link) and a working file
// whose local changes against the base would be lost; a file that still holds what an import
// wrote there is replaced. A failed write names the files written before it.
void write_import_result(const CommandContext& ctx, const LockedWorkingCopy& locked,
                         std::span<const hv::spec::ImportedFile> files);

// One object per file: files (extra paths), instances, path, secrets, source, warnings.
hv::core::Json imported_files_json(std::span<const hv::spec::ImportedFile> files);

}  // namespace hv::cmd::imports
