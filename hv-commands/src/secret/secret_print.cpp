/*
 * Turns the JSON answers for secrets, usage and catalog plugins into text. The list printers hand
 * a column table and their list source to print_list; the single-object printers give print_answer
 * the answer and a lambda that builds the text from it. Fields are mostly looked up with member,
 * which yields null for an absent key or a parent that is no object, so lookups can be chained and
 * a gap shows as "-". usage_items belongs before print_usage_list: it drops the runners without
 * usage, and the printer then counts what it is given.
 */
#include "secret/secret_print.hpp"

#include <array>

#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

// A plain key names a field of the item itself, while a key starting with "/" is a path into
// nested objects. An item without referenced_by still gets its row, with "-" in both cells.
constexpr std::array<ColumnSpec, 6> kSecretColumns = {{
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"CURRENT", "current_version"},
    {"MIN ASSURANCE", "min_assurance"},
    {"SPEC REFS", "/referenced_by/spec_objects"},
    {"AGENTS", "/referenced_by/agents"},
}};

// These rows go through render_items_table, which shows created_at in UTC without fractions:
// 10:20:30.5+02:00 becomes 08:20:30Z.
constexpr std::array<ColumnSpec, 5> kSecretVersionColumns = {{
    {"VERSION", "version"},
    {"STATE", "state"},
    {"BY", "created_by"},
    {"AT", "created_at"},
    {"COMMENT", "comment"},
}};

// Unlike created_at in the versions table, ts is printed just as it was sent, fraction included.
constexpr std::array<ColumnSpec, 6> kDeliveryColumns = {{
    {"TIME", "ts"},
    {"VERSION", "version"},
    {"HOST", "host"},
    {"AGENT", "agent_id"},
    {"CHANNEL", "channel"},
    {"ASSURANCE", "assurance"},
}};

// COLLECTED is reached by path and keeps the text sent; the detail view of one runner converts the
// same value to UTC seconds instead.
constexpr std::array<ColumnSpec, 4> kUsageColumns = {{
    {"HOST", "host_name"},
    {"COLLECTED", "/runner/usage/last_collection"},
    {"PRODUCTS", "/runner/usage/products"},
    {"ERROR", "/runner/usage/error"},
}};

constexpr std::array<ColumnSpec, 5> kCatalogColumns = {{
    {"SECTION", "section"},
    {"PLUGIN", "plugin"},
    {"SINCE", "since"},
    {"DEPRECATED", "deprecated"},
    {"DESCRIPTION", "description"},
}};

// The cell texts of the elements of an array, joined with ", ".
std::string joined_cells(const Json& values) {
  // Anything but an array gives an empty text, so a product without "match" prints its name and
  // nothing more.
  std::string out;
  if (!values.is_array()) return out;
  for (const Json& v : values) {
    if (!out.empty()) out += ", ";
    out += cell_text(v);
  }
  return out;
}

std::string render_usage_detail(const Json& usage) {
  const Json& collects = member(usage, "collects");
  // A null or absent "collects" means there are no settings to describe, so one sentence replaces
  // the whole view, whatever health holds.
  if (collects.is_null()) return cell_text(member(usage, "host")) + " collects no usage\n";
  const Json& health = member(usage, "health");
  // The lines mix two sources: the settings come from collects, while "collected", "products seen"
  // and "error" come from health, which may be absent and then gives "-" in all three.
  std::string out = render_key_value_lines({
      {"host", cell_text(member(usage, "host"))},
      {"object", cell_text(member(collects, "object"))},
      {"interval", cell_text(member(collects, "interval"))},
      {"port", cell_text(member(collects, "port"))},
      {"unmapped", cell_text(member(collects, "unmapped"))},
      {"collected", time_cell_from_item(health, "last_collection")},
      {"products seen", cell_text(member(health, "products"))},
      {"error", cell_text(member(health, "error"))},
  });
  // The settings' products with their match names, not those seen, which are printed above from
  // health. Without such products the block and its heading are left out.
  const Json& products = member(collects, "products");
  if (products.is_array() && !products.empty()) {
    out += "\nproducts:\n";
    for (const Json& product : products) {
      out += "  " + cell_text(member(product, "name")) + " " +
             joined_cells(member(product, "match")) + "\n";
    }
  }
  // An absent web object and an empty domain list end in the same sentence, so the text says in
  // either case whether browsers are observed.
  const Json& domains = member(member(collects, "web"), "domains");
  if (domains.is_array() && !domains.empty()) {
    out += "\nweb domains (nothing else is recorded):\n  " + joined_cells(domains) + "\n";
  } else {
    out += "\nno web domains: no browser is observed\n";
  }
  return out;
}

// The text up to the first line end, without a carriage return before it.
std::string first_line(std::string_view text) {
  // "first\r\nsecond" gives "first". A text without a line feed is returned whole, even if it ends
  // in a carriage return.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Builds the five cells in the order of the headings in render_plugin_detail; a change to one
// needs the same change to the other.
std::vector<std::string> option_row(const std::string& name, const Json& option,
                                     const Json& required) {
  const Json& type = member(option, "type");
  // A string is taken raw because render_table escapes it later. Other forms go through cell_text:
  // ["integer", "null"] becomes "integer,null", and an absent type "-".
  std::string type_cell =
      type.is_string() ? type.get<std::string>() : cell_text(type);

  // The schema lists its required options by name in one array beside the properties, so the
  // option's own object can't answer this; a missing list leaves "-".
  std::string required_cell = "-";
  if (required.is_array()) {
    for (const Json& r : required) {
      if (r.is_string() && r.get_ref<const std::string&>() == name) required_cell = "yes";
    }
  }

  // An empty string default stays an empty cell, which keeps it apart from "-" for no default.
  // Other values are shown as JSON, so ["a"] keeps its brackets and quotes.
  const Json& def = member(option, "default");
  std::string default_cell;
  if (def.is_string()) {
    default_cell = def.get<std::string>();
  } else if (def.is_null()) {
    default_cell = "-";
  } else {
    default_cell = hv::core::to_compact_json(def);
  }

  const Json& description = member(option, "description");
  std::string description_cell =
      description.is_string() ? first_line(description.get_ref<const std::string&>()) : "";
  // render_table escapes what the platform sent.
  return {name, std::move(type_cell), std::move(required_cell), std::move(default_cell),
          std::move(description_cell)};
}

std::string render_plugin_detail(const Json& plugin, hv::core::AgentKind kind,
                                 std::string_view version) {
  // kind and version aren't part of the plugin object; they come from the caller and appear only
  // in this heading, as in "inputs.cpu (telegraf 1.30)".
  const std::string heading = cell_from_item(plugin, "section") + "." +
                              cell_from_item(plugin, "plugin") + " (" +
                              std::string(hv::core::agent_kind_text(kind)) + " " +
                              display_text(version) + ")";
  std::string out = render_key_value_lines({
      {"plugin", heading},
      {"description", cell_from_item(plugin, "description")},
      {"since", cell_from_item(plugin, "since")},
      {"deprecated", cell_text(member(plugin, "deprecated"))},
  });

  const Json& schema = member(plugin, "schema");
  const Json& properties = member(schema, "properties");
  // Without a properties object the section is left out; an empty object still prints the heading
  // and the column names.
  if (properties.is_object()) {
    std::vector<std::vector<std::string>> rows;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      rows.push_back(option_row(it.key(), it.value(), member(schema, "required")));
    }
    const std::string table =
        render_table({"OPTION", "TYPE", "REQUIRED", "DEFAULT", "DESCRIPTION"}, rows);
    out += "\noptions:\n";
    // Indents each table line by two spaces. The loop needs the table to end in a line feed:
    // without it find would return npos, and npos + 1 wraps to 0, which starts over at the first
    // line.
    std::size_t pos = 0;
    while (pos < table.size()) {
      const std::size_t end = table.find('\n', pos);
      out += "  ";
      out.append(table, pos, end - pos);
      out += '\n';
      pos = end + 1;
    }
  }

  const Json& sample = member(plugin, "sample");
  // The sample is added as it is, without indentation, and gets a line feed only if it lacks one.
  // Control characters are not escaped here but after the text has been handed to print_answer.
  if (sample.is_string() && !sample.get_ref<const std::string&>().empty()) {
    out += "\nsample:\n";
    out += sample.get_ref<const std::string&>();
    if (!out.ends_with('\n')) out += '\n';
  }
  return out;
}

}  // namespace

void print_secret_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kSecretColumns));
}

void print_secret_detail(const CommandContext& ctx, const Json& secret) {
  // The lambda captures by reference, so it may only run while this call is active.
  print_answer(ctx, secret, [&] {
    const Json& referenced = member(secret, "referenced_by");
    std::string out = render_key_value_lines({
        {"name", cell_from_item(secret, "name")},
        {"owner", cell_from_item(secret, "owner")},
        {"description", cell_from_item(secret, "description")},
        {"min assurance", cell_from_item(secret, "min_assurance")},
        {"grant", cell_text(member(secret, "grant"))},
        {"current version", cell_from_item(secret, "current_version")},
        {"referenced by", cell_text(member(referenced, "spec_objects"))},
        {"agents", cell_text(member(referenced, "agents"))},
    });
    out += "\n";
    // A secret without versions still prints the column names, with no rows below.
    out += render_items_table(member(secret, "versions"), kSecretVersionColumns);
    return out;
  });
}

void print_secret_version_written(const CommandContext& ctx, const Json& answer,
                                  std::string_view name) {
  // The name comes from the caller and only the version from the answer.
  print_answer(ctx, answer, [&] {
    return display_text(name) + ": version " + cell_from_item(answer, "version") + " written\n";
  });
}

void print_secret_staged(const CommandContext& ctx, const Json& answer, std::string_view name,
                         std::string_view change_set) {
  // The text uses nothing from the answer, which may therefore be null; JSON mode still prints it.
  print_answer(ctx, answer, [&] {
    return display_text(name) + ": value staged in " + display_text(change_set) +
           "; its merge writes it\n";
  });
}

void print_secret_deliveries(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kDeliveryColumns));
}

Json usage_items(const Json& answer) {
  Json out = Json::array();
  const Json& items = member(answer, "items");
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    // Only null or absent usage drops an item: {} and 0 are kept. The whole item is copied,
    // because the table also needs its host_name.
    if (!member(member(item, "runner"), "usage").is_null()) out.push_back(item);
  }
  return out;
}

void print_usage_list(const CommandContext& ctx, const Json& runners) {
  print_answer(ctx, runners, [&] {
    // Counts the elements without looking at their usage, so the number is right only for an array
    // already filtered by usage_items.
    const std::size_t count = runners.is_array() ? runners.size() : 0;
    return render_items_table(runners, kUsageColumns) +
           "hosts collecting: " + std::to_string(count) + "\n";
  });
}

void print_usage_detail(const CommandContext& ctx, const Json& usage) {
  print_answer(ctx, usage, [&] { return render_usage_detail(usage); });
}

void print_catalog_plugin_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kCatalogColumns));
}

void print_catalog_plugin_detail(const CommandContext& ctx, const Json& plugin,
                                 hv::core::AgentKind kind, std::string_view version) {
  print_answer(ctx, plugin, [&] { return render_plugin_detail(plugin, kind, version); });
}

}  // namespace hv::cmd
