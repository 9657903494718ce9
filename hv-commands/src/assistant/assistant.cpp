/*
 * Reads and replaces the assistant's provider list over the API. The parsed command line becomes a
 * Get or Set value in read_assistant, and assistant_providers_cmd dispatches on that value. Get
 * prints the list; Set loads a JSON file, fetches the current list for its entity tag and then
 * puts the new one. No state is kept between the steps beyond the command context.
 */
#include "assistant/assistant.hpp"

#include "admin/cli_table.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd::admin {

using hv::core::Json;

namespace {

constexpr const char* kProviders = "/api/v1/assistant/providers";
// A provider list is a few kilobytes; this leaves ample room and no more.
constexpr std::size_t kProviderFileMaxBytes = 4u << 20;

Json read_provider_file(const std::filesystem::path& path) {
  try {
    return hv::core::parse_json(hv::core::read_regular_file(path, kProviderFileMaxBytes));
  } catch (const hv::Error& e) {
    // The error is rethrown with the path, so that a parse failure also tells which file it came
    // from.
    throw error_with_path(path, e);
  }
}

void set_providers(const CommandContext& ctx, const std::filesystem::path& file) {
  // Read before any request is sent, so an unreadable or malformed file leaves the platform's list
  // untouched.
  Json value = read_provider_file(ctx.cwd / file);
  // A bare array is accepted too: [a, b] is sent as {"items": [a, b]}. Any other JSON value goes
  // out as it is.
  if (value.is_array()) value = Json{{"items", std::move(value)}};
  const ApiClient& client = client_of(ctx);
  const ApiResponse current = send_checked(client, ApiRequest(HttpMethod::Get, kProviders));
  ApiRequest put(HttpMethod::Put, kProviders);
  with_json_body(put, value);
  // With if-match the server refuses the put when the list has changed since the get above, so a
  // concurrent edit is not overwritten.
  if (auto etag = find_header(current, "etag")) {
    put.header("if-match", *etag);
  } else {
    ctx.eprintln("warning: the provider list came without an etag; replacing it unconditionally");
  }
  // An empty answer counts as none; one that is not JSON is no success.
  const Json parsed = answer_json(send_checked(client, std::move(put)));
  // Counted from the answer, not from the file; it stays 0 when the answer holds no "items" array.
  std::size_t count = 0;
  if (parsed.is_object()) {
    const auto it = parsed.find("items");
    if (it != parsed.end() && it->is_array()) count = it->size();
  }
  print_ack(ctx, parsed, "set " + std::to_string(count) + " provider(s)");
}

}  // namespace

cli::Command& define_assistant(cli::Command& cmd) {
  cmd.subcommand(group("providers", "LLM providers",
                       {leaf("get", "The providers"),
                        leaf("set", "Replace the provider list from a JSON file ({\"items\": [...]})",
                             {cli::Arg::pos("file", "FILE", "").typed(cli::ValueType::Path).req()})}));
  return cmd;
}

AssistantProvidersCommand read_assistant(const cli::ParseResult& root) {
  const auto [name, r] = chosen(root);
  if (name != "providers") throw cli::invalid_subcommand(name);
  const auto [sub, s] = chosen(r);
  if (sub == "get") return {AssistantProvidersCommand::Get{}};
  if (sub == "set") return {AssistantProvidersCommand::Set{cli::required_text(s, "file")}};
  throw cli::invalid_subcommand(sub);
}

FamilyHandler bind_assistant(const cli::ParseResult& r) {
  return bind_command<&read_assistant, &assistant_providers_cmd>(r);
}

std::uint8_t assistant_providers_cmd(const CommandContext& ctx, const AssistantProvidersCommand& command) {
  return dispatch(
      command.value,
      [&](const AssistantProvidersCommand::Get&) {
        print_assistant_provider_list(ctx, following_cursors(client_of(ctx), kProviders));
      },
      [&](const AssistantProvidersCommand::Set& set) { set_providers(ctx, set.file); });
}

}  // namespace hv::cmd::admin
