// `enrollment-token`: the credentials with which new agent hosts enroll.
#pragma once

#include <string>
#include <string_view>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::enrollment_token {

hv::core::cli::Command& define_enrollment_token(hv::core::cli::Command& cmd);
FamilyHandler bind_enrollment_token(const hv::core::cli::ParseResult& r);

// The install text shown with a new token: the line that reads the token without echo into
// HALVORN_ENROLLMENT_TOKEN, then the lines that enroll a host of `kind` and start its agent
// against `agent_url`. Every line ends with a line feed.
std::string enrollment_install_snippet(std::string_view kind, std::string_view agent_url);

}  // namespace hv::cmd::enrollment_token
