// The Alloy configuration importer: one .alloy file, or the .alloy files of a directory read
// as one configuration, into one Layer of agent kind "alloy". Every component block (a dotted
// name with a label) becomes one instance; its literal attributes and nested blocks become
// options, what options cannot express is carried over as Alloy text in "raw", and every
// decision to review is a warning of the returned file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hv/alloy/syntax.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::alloy {

// Display name of a component (prometheus.scrape.default) to its instance key; complete
// before the first component is converted.
using AlloyKeyMap = std::map<std::string, std::string>;

// Reads PATH (a file, or a directory whose .alloy files are joined in file-name order, each
// followed by a line feed) at `base`/PATH and imports it; a file's source is PATH as given, a
// directory's its name and ".alloy". Errors name PATH as given: "{path}: {system error}" for
// an input that cannot be read (a directory that cannot be listed included), "{directory}: no
// .alloy files", and those of import_alloy_config. An entry of the directory that cannot be
// read is skipped with a warning.
spec::ImportedFile import_alloy(const std::filesystem::path& path, const spec::ImportOptions& options,
                                const std::filesystem::path& base = {});

// Imports one configuration text under its source name. Errors: spec::ParseError
// "{source}: {line}:{column}: {message}" (with the line) for a syntax error, "{source}: no
// components to import", and the import writer's.
spec::ImportedFile import_alloy_config(std::string_view source, std::string_view text,
                                       const spec::ImportOptions& options);

// The labelled blocks of the import body: the body of the first top-level declare block
// labelled halvorn, else the top level.
std::vector<const AlloyBlock*> alloy_import_candidates(const AlloyDocument& document);

// The candidates that are components: not a module or local-configuration word first, and
// more than one name segment.
std::vector<const AlloyBlock*> retain_alloy_components(std::vector<const AlloyBlock*> candidates);

// Fills `options` and `raw` from the statements of a component's body (`top`) or of a block
// nested in it, adding warnings about `key`.
void convert_alloy_body(core::Json& options, std::vector<std::string>& warnings,
                        const AlloyKeyMap& keys, std::string_view key, const AlloyBody& body,
                        bool top, AlloyBody& raw);

// The JSON value of an expression that does not need raw. A number Alloy reads as an
// unsigned integer past 2^63 - 1, or a float past the doubles' range (which Alloy refuses), is
// one the import drops with the warning of spec::drop_unholdable_numbers.
core::Json alloy_value_to_json(const AlloyExpr& expr, const AlloyKeyMap& keys);

// Null and Raw need raw, and so do arrays, objects and block bodies holding one.
bool alloy_expr_needs_raw(const AlloyExpr& expr);
bool alloy_statement_needs_raw(const AlloyStatement& statement);

// The name segments joined with "."; for a labelled block followed by a space and the label
// in double quotes (endpoint "primary").
std::string alloy_nested_block_key(const AlloyBlock& block);

}  // namespace hv::alloy
