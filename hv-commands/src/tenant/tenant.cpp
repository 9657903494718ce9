/*
 * Declares `show` as the one subcommand, turns the parse result into a TenantCommand and binds the
 * handler, which requests the tenant object and prints it.
 */
#include "tenant/tenant.hpp"

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"

namespace hv::cmd {

cli::Command& TenantCommand::define_subcommands(cli::Command& cmd) {
  cmd.subcommand(cli::Command("show").set_about("Limits and usage"));
  return cmd;
}

TenantCommand TenantCommand::from_parse_result(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  // No subcommand at all and an unknown name are reported as different errors.
  if (name == nullptr) throw cli::missing_subcommand();
  if (*name == "show") return {Show{}};
  throw cli::invalid_subcommand(*name);
}

}  // namespace hv::cmd

namespace hv::cmd::tenant {

namespace cli = hv::core::cli;

cli::Command& define_tenant(cli::Command& cmd) { return TenantCommand::define_subcommands(cmd); }

FamilyHandler bind_tenant(const cli::ParseResult& r) {
  const TenantCommand command = TenantCommand::from_parse_result(r);
  // The visitor accepts Show alone, so another alternative in the variant would not compile here
  // until it had a handler.
  return std::visit([](TenantCommand::Show) -> FamilyHandler { return &tenant_cmd; }, command.value);
}

std::uint8_t tenant_cmd(const CommandContext& ctx) {
  print_tenant_detail(ctx, api_get_object(client_of(ctx), "/api/v1/tenant"));
  return 0;
}

}  // namespace hv::cmd::tenant
