/*
 * Edits the text of logstash.yml and of the Logstash environment file, and reads the stored
 * instance key back out of the latter. Everything works on strings in memory; reading and writing
 * the files is left to the callers. Both edits first cut out the block between the halvorn markers
 * and then append a new one, so a repeated run replaces its earlier output. They differ in what
 * happens to a conflicting line outside the block: in logstash.yml it refuses the whole update, in
 * the environment file it is dropped.
 */
#include "enroll/logstash_settings.hpp"

#include <array>

#include "hv/core/text.hpp"

namespace hv::cmd::enroll {

namespace {

constexpr std::array<std::string_view, 5> kOwnedKeys = {
    "path.config", "config.string", "config.reload.automatic", "config.reload.interval", "config.support_escapes"};
constexpr std::array<std::string_view, 3> kManagedVariables = {"HALVORN_CONFIG_URL", "RUBYOPT", "SSL_CERT_FILE"};

// Markers count only at the very start of a line, and by prefix, so the text after "halvorn" may
// vary.
bool is_begin_marker(std::string_view line) { return line.starts_with("# BEGIN halvorn"); }
bool is_end_marker(std::string_view line) { return line.starts_with("# END halvorn"); }

// The trimmed view points into the text, so the pointer difference is the number of leading
// characters to skip. An all-blank text returns early, since an empty view need not point there.
std::string_view without_leading_white_space(std::string_view text) {
  const std::string_view trimmed = hv::core::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view without_quotes_at_ends(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

std::string joined_owned_keys() {
  std::string out;
  for (std::string_view k : kOwnedKeys) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// The refusal for one line of logstash.yml, or nothing.
std::optional<std::string> refusal_of(std::string_view line) {
  // Only the key matters here, so cutting at the first # is enough even when the value contains
  // one.
  std::string_view content = line.substr(0, line.find('#'));
  // An indented line belongs to a nested value; its parent key at the left margin is what gets
  // judged.
  if (!content.empty() && (content.front() == ' ' || content.front() == '\t')) return std::nullopt;
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string key(without_quotes_at_ends(hv::core::trim_white_space(content.substr(0, colon))));
  // Matches only the bare key: "path:" is refused, while "path.data: /x" has the key path.data and
  // passes.
  if (key == "path" || key == "config") {
    return "logstash.yml has a nested " + key + ": map; write its settings flat (" + key +
           ".…) so Halvorn can own " + joined_owned_keys();
  }
  for (std::string_view owned : kOwnedKeys) {
    if (key == owned) return key + " is set in logstash.yml; remove it, Halvorn sets it";
  }
  return std::nullopt;
}

}  // namespace

// The views point into the argument, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line feed adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Kept lines are each rewritten with a plain line feed, so the result is either empty or ends with
// one.
std::string remove_managed_block(std::string_view text) {
  std::string out;
  bool inside = false;
  for (std::string_view line : text_lines(text)) {
    if (inside) {
      if (is_end_marker(line)) inside = false;
      continue;
    }
    if (is_begin_marker(line)) {
      inside = true;
      continue;
    }
    out.append(line);
    out += '\n';
  }
  return out;
}

// Returns either the new text or a refusal. The old block has to go before the check, or the
// settings written by an earlier run would themselves be refused.
LogstashYmlUpdate update_logstash_yml(std::string_view current, std::string_view settings_block) {
  std::string cleaned = remove_managed_block(current);
  for (std::string_view line : text_lines(cleaned)) {
    if (auto refusal = refusal_of(line)) return {std::nullopt, std::move(*refusal)};
  }
  // Leaves one blank line before the block: "a: 1\n" gains a line feed, text already ending in two
  // gains none, and empty text stays empty. That blank line survives the next removal, so repeated
  // runs don't pile up more.
  if (cleaned.size() == 1 || (cleaned.size() > 1 && !cleaned.ends_with("\n\n"))) cleaned += '\n';
  cleaned.append(settings_block);
  return {std::move(cleaned), {}};
}

// Managed variables set outside the block are dropped too, so the appended environment is the only
// place that sets them.
std::string replace_managed_block(std::string_view current, std::string_view environment) {
  std::string out = keep_unmanaged_env_lines(remove_managed_block(current));
  out.append(environment);
  return out;
}

bool is_unmanaged_env_line(std::string_view line) {
  std::string_view rest = without_leading_white_space(line);
  while (rest.starts_with("export ")) rest.remove_prefix(7);
  // The equals sign must follow the name directly: " export RUBYOPT=-W0" is managed,
  // RUBYOPT_EXTRA=1 is not. The substr stays in range because the prefix already matched.
  for (std::string_view name : kManagedVariables) {
    if (rest.starts_with(name) && rest.substr(name.size(), 1) == "=") return false;
  }
  return true;
}

std::string keep_unmanaged_env_lines(std::string_view text) {
  std::string out;
  for (std::string_view line : text_lines(text)) {
    if (!is_unmanaged_env_line(line)) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

// The first matching line wins. reuse_check uses the URL both for the key and for the origin that
// key may be sent to.
std::optional<std::string> env_file_config_url(std::string_view text) {
  constexpr std::string_view kKey = "HALVORN_CONFIG_URL=";
  for (std::string_view line : text_lines(text)) {
    const std::string_view trimmed = hv::core::trim_white_space(line);
    if (trimmed.starts_with(kKey)) return std::string(trimmed.substr(kKey.size()));
  }
  return std::nullopt;
}

// Takes the path segment before the ending, so ".../logstash/KEY/pipeline.conf" yields KEY if it
// has at least four characters and the key prefix. The host isn't looked at here; reuse_check
// compares the origin.
std::optional<std::string> logstash_url_instance_key(std::string_view url) {
  constexpr std::string_view kEnding = "/pipeline.conf";
  if (!url.ends_with(kEnding)) return std::nullopt;
  url.remove_suffix(kEnding.size());
  const std::size_t slash = url.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (segment.size() < 4 || !segment.starts_with(kLogstashKeyPrefix)) return std::nullopt;
  return std::string(segment);
}

}  // namespace hv::cmd::enroll
