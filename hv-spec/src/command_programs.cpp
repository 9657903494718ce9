#include "command_programs.hpp"

namespace hv::spec {

namespace {

using enum OptionValue;

// The options of the container engines' "run" that take a value (docker, podman and nerdctl
// share most of them); every other one ("-d", "-it", "--rm", "--privileged") is a switch.
constexpr std::string_view kRunValued =
  "-a --attach --add-host --annotation --blkio-weight --blkio-weight-device --cap-add --cap-drop "
  "--cgroup-parent --cgroupns --cidfile --cpu-period --cpu-quota --cpu-rt-period --cpu-rt-runtime -c "
  "--cpu-shares --cpus --cpuset-cpus --cpuset-mems --device --device-cgroup-rule --device-read-bps "
  "--device-read-iops --device-write-bps --device-write-iops --dns --dns-option --dns-search "
  "--domainname --entrypoint -e --env --env-file --expose --gpus --group-add --health-cmd "
  "--health-interval --health-retries --health-start-period --health-timeout -h --hostname --ip --ip6 "
  "--ipc --isolation --kernel-memory -l --label --label-file --link --link-local-ip --log-driver "
  "--log-opt --mac-address -m --memory --memory-reservation --memory-swap --memory-swappiness --mount "
  "--name --network --net --network-alias --oom-score-adj --pid --pids-limit --platform -p --publish "
  "--pull --restart --runtime --security-opt --shm-size --stop-signal --stop-timeout --storage-opt "
  "--sysctl --tmpfs --ulimit -u --user --userns --uts -v --volume --volume-driver --volumes-from -w "
  "--workdir --detach-keys --pod --secret --arch --os --variant --hooks-dir --init-path --preserve-fds "
  "-H --host --context --config --log-level";  // with the engine's own, before "run"
constexpr std::string_view kExecValued =
    "-e --env --env-file -u --user -w --workdir --detach-keys --preserve-fds --index -H --host --context --config "
    "--log-level";
constexpr std::string_view kKubectlValued =
  "-c --container -n --namespace -f --filename --context --cluster --kubeconfig --pod-running-timeout -s "
  "--server --token --user --as --as-group --image --env --labels -l --port --restart --overrides "
  "--serviceaccount --image-pull-policy --limits --requests --annotations --timeout";

constexpr CommandWrapper kWrappers[] = {
    // Containers: a command run in one, or in a new one from an image.
    {"docker exec", kExecValued, "", 1},
    {"docker container exec", kExecValued, "", 1},
    {"docker run", kRunValued, "", 1},
    {"docker container run", kRunValued, "", 1},
    {"podman exec", kExecValued, "", 1},
    {"podman container exec", kExecValued, "", 1},
    {"podman run", kRunValued, "", 1},
    {"podman container run", kRunValued, "", 1},
    {"nerdctl exec", kExecValued, "", 1},
    {"nerdctl run", kRunValued, "", 1},
    {"docker-compose exec", kExecValued, "", 1},
    {"docker compose exec", kExecValued, "", 1},
    {"docker-compose run", kRunValued, "", 1},
    {"docker compose run", kRunValued, "", 1},
    {"kubectl exec", kKubectlValued, "", 1},
    {"kubectl run", kKubectlValued, "", 1},
    {"oc exec", kKubectlValued, "", 1},
    {"oc run", kKubectlValued, "", 1},
    // Namespaces, roots and locks.
    {"ip netns exec", "", "", 1},
    {"nsenter", "-t --target -S --setuid -G --setgid",
     "-m --mount -u --uts -i --ipc -n --net -p --pid -U --user -C --cgroup -T --time -r --root -w --wd", 0},
    {"unshare",
     "--propagation --setgroups -S --setuid -G --setgid -R --root -w --wd --map-user --map-group --map-users "
     "--map-groups --monotonic --boottime",
     "--mount --uts --ipc --net --pid --user --cgroup --time --kill-child", 0},  // "-Ur" is -U -r
    {"chroot", "--userspec --groups", "", 1},
    {"flock", "-w --wait --timeout -E --conflict-exit-code -c --command", "", 1},
    {"setsid", "", "", 0},
    {"chrt", "-T --sched-runtime -P --sched-period -D --sched-deadline", "", 1},
    {"taskset", "", "", 1},
    {"systemd-run",
     "-u --unit -p --property --description --slice -E --setenv --uid --gid -M --machine -H --host "
     "--working-directory --nice --on-active --on-boot --on-startup --on-unit-active --on-unit-inactive "
     "--on-calendar --timer-property --path-property --socket-property",
     "", 0},
    // Time, priority, users and the environment.
    {"timeout", "-s --signal -k --kill-after", "", 1},
    {"nice", "-n --adjustment", "", 0},
    {"ionice", "-c --class -n --classdata -t", "", 0},
    {"sudo",
     "-u --user -g --group -C --close-from -D --chdir -h --host -p --prompt -r --role -t --type -U --other-user -T "
     "--command-timeout",
     "", 0},
    {"doas", "-u -C", "", 0},
    {"runuser", "-u --user -g --group -G --supp-group", "", 0},
    {"env", "-u --unset -C --chdir -S --split-string", "", 0},
    {"nohup", "", "", 0},
    {"command", "", "", 0},
    {"exec", "-a", "", 0},
    {"time", "-f --format -o --output", "", 0},
    {"stdbuf", "-i --input -o --output -e --error", "", 0},
    {"ssh", "-b -c -D -E -e -F -I -i -J -L -l -m -O -o -p -Q -R -S -W -w", "", 1},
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

constexpr std::string_view kPostgresTools =
    "psql pg_dump pg_dumpall pg_restore pg_basebackup pg_receivewal pg_isready createdb dropdb createuser dropuser "
    "vacuumdb reindexdb clusterdb pgbench";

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
    // Mosquitto's clients.
    {"mosquitto_sub mosquitto_pub mosquitto_rr", "-P", either, 0, ""},
    {"mosquitto_sub mosquitto_pub mosquitto_rr", "--pw", either, 0, ""},
    // The MySQL clients take "--password" joined alone; PostgreSQL's ask for one.
    {"mysql* mariadb*", "--password", joined, 0, ""},
    {kPostgresTools, "--password", none, 0, ""},
};

constexpr std::string_view kVariables[] = {"REDISCLI_AUTH", "SSHPASS"};

}  // namespace

std::span<const CommandWrapper> command_wrappers() { return kWrappers; }

std::span<const CredentialOption> credential_options() { return kOptions; }

std::span<const std::string_view> credential_variables() { return kVariables; }

WindowsShell windows_shell(std::string_view program) {
  if (program == "cmd") return WindowsShell::cmd;
  if (program == "powershell" || program == "pwsh") return WindowsShell::powershell;
  return WindowsShell::none;
}

}  // namespace hv::spec
