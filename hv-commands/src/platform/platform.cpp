/*
 * Runs the platform administration commands: tenants, catalog bundle imports and audit events.
 * read_platform and its helpers turn the parsed words into nested variants, and platform_cmd and
 * tenant_cmd take these apart again to call one function per command. Where a tenant is named,
 * resolve_platform_tenant first turns the typed id or slug into an id, and the request is built
 * from that id. An import may go on after its first answer and wait for the operation the server
 * started.
 */
#include "platform/platform.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/cmd/input.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::platform {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

// The tenant collection path serves three uses: the list itself, the base of each item path, and
// the search in resolve_platform_tenant.
constexpr const char* kTenants = "/api/v1/platform/tenants";
constexpr const char* kBundles = "/api/v1/platform/catalog/bundles";
constexpr const char* kAudit = "/api/v1/platform/audit/events";
// A tenant patch is a small JSON document.
constexpr std::size_t kPatchFileMaxBytes = 16u << 20;
// A signed catalog bundle is read whole and sent as one body.
constexpr std::size_t kBundleMaxBytes = 512u << 20;

std::uint8_t tenant_list(const CommandContext& ctx) {
  print_tenant_list(ctx, all_pages(client_of(ctx), kTenants));
  return 0;
}

std::uint8_t tenant_show(const CommandContext& ctx, const std::string& tenant) {
  const std::string id = resolve_platform_tenant(ctx, tenant);
  print_object_fields(ctx, api_get_object(client_of(ctx), admin::item_path(kTenants, id)));
  return 0;
}

std::uint8_t tenant_update(const CommandContext& ctx, const std::string& tenant, const std::string& file) {
  // The tenant is resolved before the file is read, so an unknown tenant is reported first even
  // when the file is missing too.
  const std::string id = resolve_platform_tenant(ctx, tenant);
  // Joining with operator/ keeps an absolute file path as it is; only a relative one is taken from
  // ctx.cwd.
  Json body = read_json_file(ctx.cwd / file, kPatchFileMaxBytes);
  const Json answer = api_patch_json(client_of(ctx), admin::item_path(kTenants, id), std::move(body));
  // The message repeats the tenant as typed, which may be a slug, while the request used the id.
  print_ack(ctx, answer, "updated tenant " + tenant);
  return 0;
}

std::uint8_t tenant_delete(const CommandContext& ctx, const std::string& tenant) {
  const std::string id = resolve_platform_tenant(ctx, tenant);
  const Json answer = api_delete(client_of(ctx), admin::item_path(kTenants, id));
  print_ack(ctx, answer, "deleting tenant " + tenant);
  return 0;
}

// Posts the bundle and, when the answer names a started operation, waits for its end. For example,
// a 202 with {"id":"op-1","state":"running"} is followed; if the final record says "failed" with
// the detail "bad signature", the command throws "catalog import of PATH failed: bad signature".
std::uint8_t catalog_import(const CommandContext& ctx, const std::string& file) {
  const std::filesystem::path path = ctx.cwd / file;
  // Declared outside the try block because the request below takes the bytes over.
  std::string bytes;
  try {
    bytes = hv::core::read_regular_file(path, kBundleMaxBytes);
  } catch (const hv::Error& e) {
    // The read error is rethrown with the full path, so the message shows which file was meant
    // after joining with ctx.cwd.
    throw error_with_path(path, e);
  }
  ApiRequest request(HttpMethod::Post, kBundles);
  // Moved, not copied: a bundle may be as large as 512 MiB, and a copy would hold it in memory
  // twice.
  request.body = std::move(bytes);
  request.header("content-type", "application/octet-stream");
  const ApiResponse response = send_checked(client_of(ctx), std::move(request));
  // Stays null when the body cannot be parsed, which makes the is_object test below fail and skips
  // the wait.
  Json answer = nullptr;
  try {
    answer = read_body_json(response.body);
  } catch (const hv::Error&) {
    // A body that is not JSON is no failure: the import was accepted.
  }
  // Waiting needs all of these: status 202, no ctx.no_wait, and an object with a text "id". A 200
  // that carries an id is taken as finished.
  if (response.status == 202 && !ctx.no_wait && answer.is_object() && answer.contains("id") &&
      answer["id"].is_string()) {
    // From here on answer is the record the wait returned, so both the error text and the final
    // acknowledgement describe the end of the operation and not its start.
    answer = wait_for_operation(ctx, answer);
    const Json& state = hv::core::json_member(answer, "state");
    // Only the exact text "succeeded" passes; a state that is not a string counts as a failure as
    // well.
    if (!state.is_string() || state.get_ref<const std::string&>() != "succeeded") {
      // An import that did not go through is a failure, with the operation's own reason.
      if (ctx.json) ctx.print_json(answer);
      // In JSON mode the record has already been printed above, so the output holds the whole
      // answer even though the command then throws.
      const Json& error = hv::core::json_member(answer, "error");
      const Json& detail = hv::core::json_member(error, "detail");
      // The message starts with the state word, or "ended" when the state is not text, and then
      // gains the best reason available: the detail text, else an excerpt of the whole error
      // value, else nothing. A cancelled operation without an error gives "catalog import of PATH
      // cancelled".
      std::string message = "catalog import of " + path.string() + " " +
                            (state.is_string() ? answer_text_excerpt(state.get_ref<const std::string&>()) : std::string("ended"));
      if (detail.is_string()) {
        message += ": " + answer_text_excerpt(detail.get_ref<const std::string&>());
      } else if (!error.is_null()) {
        message += ": " + answer_excerpt(error);
      }
      throw hv::Error(message);
    }
  }
  // Reached with the final record after a successful wait, or with the first answer, possibly
  // null, when nothing was followed.
  print_ack(ctx, answer, "imported " + path.string());
  return 0;
}

std::uint8_t audit(const CommandContext& ctx, const std::optional<std::string>& tenant,
                   const std::optional<std::string>& action) {
  // Stays empty without --tenant, and then no tenant lookup is made; the action is passed on as
  // typed.
  std::optional<std::string> tenant_id;
  if (tenant) tenant_id = resolve_platform_tenant(ctx, *tenant);
  const std::string path = with_query(kAudit, {{"tenant_id", tenant_id}, {"action", action}});
  print_audit_events(ctx, all_pages(client_of(ctx), path));
  return 0;
}

// Shared by show, update and delete, so that read_tenant can read the same argument name for each
// of them.
cli::Arg tenant_arg() { return cli::Arg::pos("tenant", "TENANT", "").req(); }
cli::Arg file_arg() { return cli::Arg::pos("file", "FILE", "").typed(cli::ValueType::Path).req(); }

PlatformTenantCommand read_tenant(const cli::ParseResult& r) {
  using T = PlatformTenantCommand;
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {T::List{}};
  if (name == "show") return {T::Show{cli::required_text(s, "tenant")}};
  // Filled by position: tenant first, then file. Both are strings, so swapping them would still
  // compile.
  if (name == "update") return {T::Update{cli::required_text(s, "tenant"), cli::required_text(s, "file")}};
  if (name == "delete") return {T::Delete{cli::required_text(s, "tenant")}};
  throw cli::invalid_subcommand(name);
}

// Returns the variant alternative itself, so read_platform can put it straight into
// PlatformCommand without a wrapper like Tenant.
PlatformCommand::CatalogImport read_catalog(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "import") return {cli::required_text(s, "file")};
  throw cli::invalid_subcommand(name);
}

std::uint8_t tenant_cmd(const CommandContext& ctx, const PlatformTenantCommand& command) {
  using T = PlatformTenantCommand;
  return dispatch(
      command.value, [&](const T::List&) { return tenant_list(ctx); },
      [&](const T::Show& c) { return tenant_show(ctx, c.tenant); },
      [&](const T::Update& c) { return tenant_update(ctx, c.tenant, c.file); },
      [&](const T::Delete& c) { return tenant_delete(ctx, c.tenant); });
}

}  // namespace

// The query only narrows the list; the comparison with "slug" decides the match, so other tenants
// that the search returns are passed over.
std::string resolve_platform_tenant(const CommandContext& ctx, std::string_view arg) {
  return admin::resolve_id_where(ctx, with_query(kTenants, {{"q", std::string(arg)}}), "slug", arg, "tenants",
                                 "no tenant " + hv::core::quoted(arg));
}

// The subcommand words and argument names here are the strings that read_platform, read_tenant and
// read_catalog compare and look up; a new leaf needs a branch there, or it ends in
// invalid_subcommand.
cli::Command& define_platform(cli::Command& cmd) {
  cmd.subcommand(admin::group(
      "tenant", "Tenants",
      {admin::leaf("list", "Tenants"), admin::leaf("show", "A tenant", {tenant_arg()}),
       admin::leaf("update", "Update a tenant (JSON patch body from a file)", {tenant_arg(), file_arg()}),
       admin::leaf("delete", "Delete a tenant", {tenant_arg()})}));
  cmd.subcommand(admin::group("catalog", "Catalog bundles",
                              {admin::leaf("import", "Import a signed catalog bundle", {file_arg()})}));
  cmd.subcommand(admin::leaf("audit", "Platform audit events",
                             {cli::Arg::option("tenant", "tenant", "TENANT", ""),
                              cli::Arg::option("action", "action", "ACTION", "")}));
  return cmd;
}

PlatformCommand read_platform(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "tenant") return {PlatformCommand::Tenant{read_tenant(s)}};
  if (name == "catalog") return {read_catalog(s)};
  // Also filled by position, in the order tenant, action; both are optional strings, so the
  // compiler would not notice a swap.
  if (name == "audit") return {PlatformCommand::Audit{cli::optional_text(s, "tenant"), cli::optional_text(s, "action")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_platform(const cli::ParseResult& r) {
  return bind_command<&read_platform, &platform_cmd>(r);
}

// A tenant command passes through two dispatches: this one picks the group, and tenant_cmd picks
// the action inside it.
std::uint8_t platform_cmd(const CommandContext& ctx, const PlatformCommand& command) {
  return dispatch(
      command.value, [&](const PlatformCommand::Tenant& c) { return tenant_cmd(ctx, c.command); },
      [&](const PlatformCommand::CatalogImport& c) { return catalog_import(ctx, c.file); },
      [&](const PlatformCommand::Audit& c) { return audit(ctx, c.tenant, c.action); });
}

}  // namespace hv::cmd::platform
