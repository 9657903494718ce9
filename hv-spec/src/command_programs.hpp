// What the reader of command lines (command_line.hpp) knows of programs, as data: the wrappers
// that run another command, and the options by which programs take a password, key or
// community.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hv::spec {

// A program that runs the command it is given ("docker exec db mysql …", "timeout 10 …").
struct CommandWrapper {
  std::string_view program;      // its name, then the subcommands that make it one
                                 // (" "-separated: "docker exec")
  std::string_view valued;       // its options that take a value (" "-separated: "-u --user"),
                                 // joined ("-uroot", "--user=root") or as the next word
  std::uint8_t operands;         // the words it takes before the command: timeout's duration,
                                 // exec's container
};

// How an option's value follows it.
enum class OptionValue : std::uint8_t {
  joined,  // only joined to it: the MySQL clients' "-pPASSWORD" ("-p" alone asks for it)
  next,    // only as the next word: redis-cli's "-a PASSWORD"
  either,  // either, as getopt reads one: "-P PASSWORD", "-PPASSWORD"; a long option also
           // after "=": "--user=u:PASSWORD", "-password=PASSWORD"
};

// An option by which programs take a credential.
struct CredentialOption {
  std::string_view programs;  // by name in small letters, " "-separated; "mysql*" a family
  std::string_view option;    // as written: "-P", "--user", "-password" (Go's flags)
  OptionValue value;
  char after;                 // the credential follows this mark in the value ("user:PASSWORD"
                              // with ':'); 0 when the value is the credential
  std::string_view switches;  // the program's short options without a value, which may stand
                              // before it in one word ("-su user:PASSWORD")
};

std::span<const CommandWrapper> command_wrappers();
std::span<const CredentialOption> credential_options();

// The environment variables from which programs take a credential, beyond those named as one
// (is_credential_name: PGPASSWORD, MYSQL_PWD): redis-cli's REDISCLI_AUTH, sshpass's SSHPASS.
std::span<const std::string_view> credential_variables();

}  // namespace hv::spec
