#include "command_programs.hpp"

namespace hv::spec {

namespace {

using enum OptionValue;

constexpr CommandWrapper kWrappers[] = {
    {"docker exec", "-e --env --env-file -u --user -w --workdir --detach-keys", 1},
    {"podman exec", "-e --env --env-file -u --user -w --workdir --detach-keys --preserve-fds", 1},
    {"nerdctl exec", "-e --env --env-file -u --user -w --workdir", 1},
    {"docker-compose exec", "-e --env -u --user -w --workdir --index", 1},
    {"docker compose exec", "-e --env -u --user -w --workdir --index", 1},
    {"kubectl exec",
     "-c --container -n --namespace -f --filename --context --cluster --kubeconfig --pod-running-timeout -s "
     "--server --token --user --as --as-group",
     1},
    {"oc exec", "-c --container -n --namespace --context --cluster --kubeconfig -s --server --token --user", 1},
    {"timeout", "-s --signal -k --kill-after", 1},
    {"nice", "-n --adjustment", 0},
    {"ionice", "-c --class -n --classdata -t", 0},
    {"sudo",
     "-u --user -g --group -C --close-from -D --chdir -h --host -p --prompt -r --role -t --type -U --other-user -T "
     "--command-timeout",
     0},
    {"doas", "-u -C", 0},
    {"runuser", "-u --user -g --group -G --supp-group", 0},
    {"env", "-u --unset -C --chdir -S --split-string", 0},
    {"nohup", "", 0},
    {"command", "", 0},
    {"exec", "-a", 0},
    {"time", "-f --format -o --output", 0},
    {"stdbuf", "-i --input -o --output -e --error", 0},
    {"ssh", "-b -c -D -E -e -F -I -i -J -L -l -m -O -o -p -Q -R -S -W -w", 1},
};

// The short switches of curl and of the OpenLDAP clients, which may stand before their
// credential options in one word ("curl -su u:p", "ldapsearch -xw p").
constexpr std::string_view kCurlSwitches = "0123469#aBfgGIijJklLMnNOpqRsSvZ";
constexpr std::string_view kLdapSwitches = "AcCLMnNtuvWxZ";

constexpr std::string_view kSnmpTools =
    "snmpget snmpgetnext snmpwalk snmpbulkwalk snmpbulkget snmpset snmptable snmpdelta snmpdf snmpstatus "
    "snmptest snmptrap snmpinform snmpnetstat snmpusm snmpvacm";
constexpr std::string_view kLdapTools =
    "ldapsearch ldapmodify ldapadd ldapdelete ldapmodrdn ldapcompare ldapwhoami ldappasswd ldapexop";
constexpr std::string_view kFreeIpmiTools =
    "ipmi-sensors ipmi-sel ipmi-fru ipmi-chassis ipmi-power ipmi-dcmi ipmi-oem ipmi-raw ipmi-config "
    "ipmimonitoring bmc-info";
constexpr std::string_view kMongoTools =
    "mongo mongosh mongodump mongorestore mongoexport mongoimport mongostat mongotop mongofiles";

constexpr CredentialOption kOptions[] = {
    {"curl", "-u", either, ':', kCurlSwitches},
    {"curl", "--user", either, ':', ""},
    {"curl", "-U", either, ':', kCurlSwitches},
    {"curl", "--proxy-user", either, ':', ""},
    {"curl", "--oauth2-bearer", either, 0, ""},
    {"mysql* mariadb*", "-p", joined, 0, ""},
    {"redis-cli keydb-cli valkey-cli", "-a", next, 0, ""},
    {"ipmitool", "-P", either, 0, ""},
    {kFreeIpmiTools, "-p", either, 0, ""},
    {"sshpass", "-p", either, 0, ""},
    {kSnmpTools, "-c", either, 0, ""},  // the community
    {kSnmpTools, "-A", either, 0, ""},  // SNMPv3's authentication passphrase
    {kSnmpTools, "-X", either, 0, ""},  // and its privacy passphrase
    {kLdapTools, "-w", either, 0, kLdapSwitches},
    {"ldappasswd", "-a", either, 0, kLdapSwitches},  // the old password
    {"ldappasswd", "-s", either, 0, kLdapSwitches},  // the new one
    {kMongoTools, "-p", either, 0, ""},
    {"rabbitmqadmin", "-p", either, 0, ""},
    {"influx", "-password", either, 0, ""},  // InfluxDB 1's client
    {"influx", "-t", either, 0, ""},         // InfluxDB 2's token
    {"sqlcmd bcp", "-P", either, 0, ""},
    {"smbclient", "-U", either, '%', ""},  // "user%password"
    {"lftp", "-u", either, ',', ""},       // "user,password"
    // Nagios plugins.
    {"check_http check_curl", "-a", either, ':', ""},  // "user:password"
    {"check_http check_curl", "-b", either, ':', ""},  // the proxy's
    {"check_mysql check_mysql_query check_pgsql", "-p", either, 0, ""},
    {"check_ldap check_ldaps check_smtp", "-P", either, 0, ""},
    {"check_snmp", "-C", either, 0, ""},
    {"check_snmp", "-A", either, 0, ""},
    {"check_snmp", "-X", either, 0, ""},
    {"check_nt", "-s", either, 0, ""},
};

constexpr std::string_view kVariables[] = {"REDISCLI_AUTH", "SSHPASS"};

}  // namespace

std::span<const CommandWrapper> command_wrappers() { return kWrappers; }

std::span<const CredentialOption> credential_options() { return kOptions; }

std::span<const std::string_view> credential_variables() { return kVariables; }

}  // namespace hv::spec
