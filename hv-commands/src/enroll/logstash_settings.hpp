// The platform's share of a Logstash host's settings: the managed block of logstash.yml and of
// the service's environment file, and the reading back of an earlier block. Pure text
// functions; none touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd::enroll {

// The lines of a text: split at "\n", one "\r" right before it dropped; a final piece without
// "\n" is a line when it is not empty.
std::vector<std::string_view> text_lines(std::string_view text);

// The text without its managed block: a line beginning "# BEGIN halvorn" opens it, one
// beginning "# END halvorn" closes it, both dropped with everything between; a block that is
// never closed runs to the end. Every kept line ends with "\n".
std::string remove_managed_block(std::string_view text);

// The new logstash.yml: the old block removed, then `settings_block` appended after an empty
// line. `refusal` is set instead of `text` when the file sets a key the platform owns at the
// top level, or holds a nested path: or config: map.
struct LogstashYmlUpdate {
  std::optional<std::string> text;
  std::string refusal;
};
LogstashYmlUpdate update_logstash_yml(std::string_view current, std::string_view settings_block);

// The new environment file: the old block and every stray assignment of a managed variable
// removed, then `environment` appended.
std::string replace_managed_block(std::string_view current, std::string_view environment);

// False when the line assigns HALVORN_CONFIG_URL, RUBYOPT or SSL_CERT_FILE (after leading
// white space and any number of "export " words).
bool is_unmanaged_env_line(std::string_view line);

// The lines of `text` that is_unmanaged_env_line accepts, each ended with "\n".
std::string keep_unmanaged_env_lines(std::string_view text);

// The value of the first line that is, trimmed, HALVORN_CONFIG_URL=...; none without one.
std::optional<std::string> env_file_config_url(std::string_view text);

// The credential prefix the platform gives Logstash instances.
inline constexpr std::string_view kLogstashKeyPrefix = "hvl_";

// The instance key of a ".../{key}/pipeline.conf" URL; none when the URL has another form
// or the segment is not a Logstash credential.
std::optional<std::string> logstash_url_instance_key(std::string_view url);

}  // namespace hv::cmd::enroll
