// The reader of the commands an agent runs (Telegraf's exec and execd plugins, Logstash's exec
// and pipe plugins, Vector's exec source) that finds a password or key passed on one.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// Whether a command line passes a password, key or community in clear. The line is split into
// words as a POSIX shell splits it (quotes, backslashes), command by command (";", "|", "&", a
// line break); a word with white space in it ("sh -c 'PGPASSWORD=p psql'", "su -c '…'") is
// read as a command line of its own. A line whose program is cmd or PowerShell ("cmd /c …",
// "powershell.exe -File x.ps1 …") is split as Windows splits it instead (CommandLineToArgvW's
// quotes and backslashes, cmd's "^", "&" and "|" between commands), and so is the line they
// run (after cmd's "/c" or "/k", PowerShell's "-Command"); there an option is also written with
// one "-" or a "/", its value after ":" or "=" ("-Password p", "/password:p"). The program is
// the word behind the variables set for it and behind the wrappers that run another command,
// with their options (read as getopt reads them, bundled: "sudo -Eu root", "docker exec -itu
// root") and operands ("docker run --rm IMAGE …", "kubectl exec -n ns pod -c c -- …", "nsenter
// -t 1 -m -- …", "chroot DIR …", "flock FILE …", "ip netns exec NS …", "timeout -k 5 10 …",
// "nice -n 10 …", "sudo -u u …", "env X=1 …", "ssh host …"; the table of command_programs.cpp).
// A command passes one with:
// - an environment variable named as a credential (is_credential_name), or one a program reads
//   its credential from (REDISCLI_AUTH, SSHPASS), set before it or by a wrapper: "PGPASSWORD=p
//   psql …", "export MYSQL_PWD=p", "sudo PGPASSWORD=p psql", "docker exec -e MYSQL_PWD=p db …";
// - an option by which its program takes one, by the table of programs (getopt's forms, short
//   options bundled after the program's switches): curl's "-u user:p", "-su user:p", "-U",
//   "--user", "--proxy-user", "--oauth2-bearer"; the MySQL clients' "-pPASSWORD" ("-p" alone
//   asks for it); redis-cli's "-a p"; "ipmitool -P p"; "sshpass -p p"; the SNMP tools' "-c
//   community", "-A" and "-X" passphrases; the LDAP clients' "-w p"; the MongoDB tools' "-p
//   p"; "rabbitmqadmin -p p"; influx's "-password p" and "-t token"; "sqlcmd -P p";
//   "smbclient -U user%p"; "mosquitto_sub -P p"; the Nagios plugins' "check_http -a user:p",
//   "check_mysql -p p", "check_snmp -C c" and the like; its value is never a file's name
//   ("-p/x" passes "/x"), and a switch the table names takes none (psql's "--password");
// - a long option named as one, or "--pass", in any program, with its value after "=" or as
//   the next word: "--password=p", "--password p", "--api-token p" (not a switch:
//   "--no-password dbname", "--ask-password"); a password's ("--password /x") never names a
//   file;
// - a header given with "-H" or "--header" that header_holds_credential;
// - a word that connection_string_holds_credential ("https://u:p@h", "password=p") where the
//   shell fills no part of it.
// A value the agent or the shell fills as it runs ("$PW", "${PW}", "$(cat /run/pw)", a
// backquoted command, "%PW%", PowerShell's "$env:PW") is none, nor one the agent substitutes,
// nor a path given to an option that may name a file, nor an empty one, nor a mask. An option of one program is nothing to another ("docker run -u 1000:1000",
// "psql -p5432").
bool command_line_holds_credential(std::string_view line, std::optional<CredentialAgent> agent = std::nullopt);

// The same of a command given as the list of its words (execd's ["redis-cli", "-a", "p"],
// ["sh", "-c", "PGPASSWORD=p psql"]).
bool command_words_hold_credential(std::span<const std::string_view> words,
                                   std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec
