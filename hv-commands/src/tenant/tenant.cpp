#include "tenant/tenant.hpp"

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/admin.hpp"

namespace hv::cmd::tenant {

namespace cli = hv::core::cli;

cli::Command& define_tenant(cli::Command& cmd) { return TenantCommand::define_subcommands(cmd); }

FamilyHandler bind_tenant(const cli::ParseResult& r) {
  const TenantCommand command = TenantCommand::from_parse_result(r);
  return std::visit([](TenantCommand::Show) -> FamilyHandler { return &tenant_cmd; }, command.value);
}

std::uint8_t tenant_cmd(const CommandContext& ctx) {
  print_tenant_detail(ctx, api_get(client_of(ctx), "/api/v1/tenant"));
  return 0;
}

}  // namespace hv::cmd::tenant
