// What the reader of command lines (command_line.hpp) knows of programs, as data: the wrappers
// that run another command, and the options by which programs take a password, key or
// community.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hv::spec {

// A program that runs the command it is given ("docker exec db mysql …", "timeout 10 …",
// "nsenter -t 1 -m -- …"). Its options are read as getopt reads them: short ones bundled in one
// word ("-itu root"), an option that takes a value ending the bundle with the rest of the word
// or the next word; every option it does not name here is a switch.
struct CommandWrapper {
  std::string_view program;      // its name, then the subcommands that make it one
                                 // (" "-separated: "docker exec", "ip netns exec")
  std::string_view valued;       // its options that take a value (" "-separated: "-u --user"),
                                 // joined ("-uroot", "--user=root") or as the next word
  std::string_view optional;     // its options whose value is only ever joined to them
                                 // ("-m/proc/1/ns/mnt", "--mount=FILE"), or none
  std::uint8_t operands;         // the words it takes before the command: timeout's duration,
                                 // exec's container, run's image, chroot's folder
};

// How an option's value follows it.
enum class OptionValue : std::uint8_t {
  joined,  // only joined to it: the MySQL clients' "-pPASSWORD" and "--password=PASSWORD"
           // ("-p" and "--password" alone ask for it)
  next,    // only as the next word: redis-cli's "-a PASSWORD"
  either,  // either, as getopt reads one: "-P PASSWORD", "-PPASSWORD"; a long option also
           // after "=": "--user=u:PASSWORD", "-password=PASSWORD"
  none,    // a switch that takes no value, whatever its name says: psql's "--password" asks
           // for one, and the word after it is something else (the database)
};

// An option by which programs take a credential (or, with OptionValue::none, a switch named as
// one that takes none). Its value is the credential itself, never a file's name: "-p/x" passes
// "/x".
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

// The programs that read the rest of their command line as a command line of Windows (cmd's
// "/c …", PowerShell's "-Command …"), by name in small letters without ".exe".
enum class WindowsShell : std::uint8_t { none, cmd, powershell };
WindowsShell windows_shell(std::string_view program);

}  // namespace hv::spec
