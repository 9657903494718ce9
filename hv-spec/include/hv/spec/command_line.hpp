// The reader of the commands an agent runs (Telegraf's exec and execd plugins, Logstash's exec
// and pipe plugins, Vector's exec source) that finds a password or key passed on one.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// Whether a command line passes a password or key in clear. The line is split into words as a
// POSIX shell splits it (quotes, backslashes), command by command (";", "|", "&", a line
// break); a word with white space in it ("sh -c 'PGPASSWORD=p psql'", "su -c '…'") is read as
// a command line of its own. A command passes one with:
// - an environment variable named as a credential (is_credential_name, REDISCLI_AUTH) set
//   before it: "PGPASSWORD=p psql …", "MYSQL_PWD=p mysql …", "export REDISCLI_AUTH=p";
// - a long option named as one, or "--pass", with its value after "=" or as the next word:
//   "--password=p", "--password p", "--api-token p" (not a switch: "--no-password dbname",
//   "--ask-password");
// - curl's user and password: "-u user:p", "-uuser:p", "--user user:p", "-U" and
//   "--proxy-user" for the proxy's, "--oauth2-bearer t";
// - the MySQL clients' "-pPASSWORD" (mysql, mysqladmin, mysqldump, …, mariadb…; "-p" alone
//   asks for it);
// - redis-cli's "-a PASSWORD" (also keydb-cli and valkey-cli);
// - a header given with "-H" or "--header" that header_holds_credential;
// - a word that connection_string_holds_credential ("https://u:p@h", "password=p") where the
//   shell fills no part of it.
// A value the agent or the shell fills as it runs ("$PW", "${PW}", "$(cat /run/pw)", a
// backquoted command, "%PW%") is none, nor one the agent substitutes, nor a path, nor an empty
// one, nor a mask.
bool command_line_holds_credential(std::string_view line, std::optional<CredentialAgent> agent = std::nullopt);

// The same of a command given as the list of its words (execd's ["redis-cli", "-a", "p"],
// ["sh", "-c", "PGPASSWORD=p psql"]).
bool command_words_hold_credential(std::span<const std::string_view> words,
                                   std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec
