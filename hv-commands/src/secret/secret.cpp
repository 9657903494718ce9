/*
 * Defines the secret commands, reads the parsed arguments into a SecretCommand and carries it out
 * through the API. Most commands are one request whose answer goes to a printer. Setting a value
 * has more steps: the text comes from a file or standard input, is checked for size, encoding and
 * emptiness, and is sent as a new version or staged in a change set. The value is taken out of the
 * answer before anything is printed.
 */
#include "secret/secret.hpp"

#include <cerrno>
#include <utility>

#include "hv/cmd/errors.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/print.hpp"
#include "secret/secret_print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/terminal.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::secret {

using hv::core::Json;

namespace {

// Encoding keeps the name one path segment whatever characters it has; callers append the rest of
// the path behind it.
std::string secret_path(std::string_view name) { return "/api/v1/secrets/" + encode_path_segment(name); }

hv::Error too_long() {
  return hv::Error("the secret value is longer than " + std::to_string(kMaxSecretValueBytes) + " bytes");
}

// A relative name is taken from the context's directory, while an absolute one replaces it. The
// size limit is applied by the read itself. Unlike standard input, the content keeps its final
// line ending, so the bytes of the file are the value.
std::string read_value_file(const CommandContext& ctx, const std::string& file) {
  const std::filesystem::path path = ctx.cwd / file;
  std::string bytes;
  try {
    bytes = hv::core::read_regular_file(path, kMaxSecretValueBytes);
  } catch (const hv::Error& e) {
    throw error_with_path(path, e);
  }
  if (!hv::core::is_valid_utf8(bytes)) throw hv::Error(path.string() + ": stream did not contain valid UTF-8");
  return bytes;
}

// Standard input to its end, at most kMaxSecretValueBytes.
std::string read_input(hv::core::Reader& in) {
  std::string out;
  // Each call adds up to 64 KiB to out, and 0 means the end. Checking after every piece stops an
  // endless stream soon after the limit instead of filling memory. A value of exactly the limit
  // passes.
  while (in.read_some(out, 64 * 1024) != 0) {
    if (out.size() > kMaxSecretValueBytes) throw too_long();
  }
  return out;
}

// Reads to the end of input, not to the first line, so a value may span several lines.
std::string read_value_input(const CommandContext& ctx, const std::string& name) {
  if (!ctx.stdin_) throw hv::IoError("standard input is not available", EBADF);
  std::string text;
  if (ctx.stdin_is_terminal) {
    // Echo goes off before the prompt appears, so nothing typed after it is shown.
    hv::core::EchoOff echo_off;
    eprint_line(ctx, "value of " + name + " (end with Ctrl-D):");
    // This read has to stay inside the block, because echo_off is destroyed at its closing brace.
    text = read_input(*ctx.stdin_);
  } else {
    text = read_input(*ctx.stdin_);
  }
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (!hv::core::is_valid_utf8(text)) throw hv::IoError("stream did not contain valid UTF-8", EILSEQ);
  // Drops the line ending that a terminal or echo adds. The size check came earlier, so that
  // ending counts towards the limit.
  text.resize(trim_line_ending(text).size());
  return text;
}

}  // namespace

// The emptiness check follows the trimming, so input of just a line ending is refused too. A file,
// when given, is used instead of standard input.
std::string read_secret_value(const CommandContext& ctx, const Set& set) {
  std::string value = set.from_file ? read_value_file(ctx, *set.from_file) : read_value_input(ctx, set.name);
  if (value.empty()) throw hv::UsageError("empty secret value");
  return value;
}

// Arguments are looked up by their first string, so the option --from-file is read as "from_file"
// and --change-set as "change_set" in read_secret.
cli::Command& define_secret(cli::Command& cmd) {
  cli::Command list("list");
  list.arg(cli::Arg::option("owner", "owner", "OWNER", ""));
  list.arg(cli::Arg::flag("unset", "unset", "Only referenced secrets without a value"));
  list.set_about("Secrets with owner, current version and use; never values");
  cmd.subcommand(std::move(list));

  cli::Command show("show");
  show.arg(cli::Arg::pos("name", "NAME", "").req());
  show.set_about("Versions and the agents that reference it");
  cmd.subcommand(std::move(show));

  cli::Command set("set");
  set.arg(cli::Arg::pos("name", "NAME", "").req());
  set.arg(cli::Arg::option("from_file", "from-file", "FROM_FILE", "").typed(cli::ValueType::Path));
  set.arg(cli::Arg::option("message", "message", "MESSAGE", "").short_('m'));
  set.arg(cli::Arg::option("change_set", "change-set", "CHANGE_SET",
                           "Stage the first value of a Secret this change set adds; its merge writes it"));
  set.set_about("Write a new version, read from stdin or a file");
  cmd.subcommand(std::move(set));

  cli::Command disable("disable");
  disable.arg(cli::Arg::pos("name", "NAME", "").req());
  disable.arg(cli::Arg::pos("version", "VERSION", "").typed(cli::ValueType::I64).req());
  disable.set_about("Disable a version; agents fall back to the previous one");
  cmd.subcommand(std::move(disable));

  cli::Command deliveries("deliveries");
  deliveries.arg(cli::Arg::pos("name", "NAME", "").req());
  deliveries.set_about("Delivery audit");
  cmd.subcommand(std::move(deliveries));
  return cmd;
}

// Checks the name before using the result, and turns each subcommand into its own type. The
// version was declared as a 64-bit integer, which is why it is read as a number here.
SecretCommand read_secret(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{cli::optional_text(r, "owner"), cli::flag(r, "unset")};
  if (*name == "show") return Show{cli::required_text(r, "name")};
  if (*name == "set") {
    return Set{cli::required_text(r, "name"), cli::optional_text(r, "from_file"), cli::optional_text(r, "message"),
               cli::optional_text(r, "change_set")};
  }
  if (*name == "disable") {
    return Disable{cli::required_text(r, "name"), cli::required_number<std::int64_t>(r, "version")};
  }
  if (*name == "deliveries") return Deliveries{cli::required_text(r, "name")};
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_secret(const cli::ParseResult& r) {
  return bind_command<&read_secret, &secret_cmd>(r);
}

std::uint8_t secret_cmd(const CommandContext& ctx, const SecretCommand& command) {
  // Obtained before the dispatch, so a failure here comes before the user is asked for a value.
  const ApiClient& client = client_of(ctx);
  return dispatch(
      command,
      [&](const List& list) {
        // The flag is sent as "true" or has no value at all; "false" is never sent.
        std::optional<std::string> unset;
        if (list.unset) unset = "true";
        print_secret_list(ctx, following_cursors(
                                   client, with_query("/api/v1/secrets", {{"owner", list.owner}, {"unset", unset}})));
      },
      [&](const Show& show) { print_secret_detail(ctx, api_get_object(client, secret_path(show.name))); },
      [&](const Set& set) {
        // The value is read while the body is built, before either request, so a refused value
        // sends nothing. The message travels under the key "comment", as null when not given.
        const Json body{{"value", read_secret_value(ctx, set)},
                        {"comment", set.message ? Json(*set.message) : Json(nullptr)}};
        // The value is never shown: an answer that repeats it shows it redacted.
        if (set.change_set) {
          // Staging uses PUT on a path made of the change set and the secret name, each encoded
          // separately. Without a change set, a POST adds a version to the secret directly.
          const std::string path = "/api/v1/change-sets/" + encode_path_segment(*set.change_set) + "/secrets/" +
                                   encode_path_segment(set.name);
          print_secret_staged(ctx, redacted(api_put_json(client, path, body), {"value"}), set.name, *set.change_set);
        } else {
          print_secret_version_written(
              ctx, redacted(api_post_json(client, secret_path(set.name) + "/versions", body), {"value"}), set.name);
        }
      },
      [&](const Disable& disable) {
        // One text serves both the path and the printed line, so the line names the version that
        // was requested.
        const std::string version = std::to_string(disable.version);
        const Json answer =
            api_post_json(client, secret_path(disable.name) + "/versions/" + version + "/disable", Json::object());
        if (ctx.json) {
          ctx.print_json(answer);
        } else {
          print_line(ctx, disable.name + ": version " + version + " disabled");
        }
      },
      [&](const Deliveries& deliveries) {
        print_secret_deliveries(ctx, all_pages(client, secret_path(deliveries.name) + "/deliveries"));
      });
}

}  // namespace hv::cmd::secret
