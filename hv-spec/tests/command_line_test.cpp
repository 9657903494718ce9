#include "hv/spec/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace hv::spec {
namespace {

// The password forms of the common clients, on a line or as a list of words; a reference the
// agent or the shell fills, a switch, a path and a flag of another program are none.
TEST(CommandLine, PasswordsPassedOnACommand) {
  const std::vector<std::string> with = {
      "curl -s -u telegraf:cl1 https://h/metrics", "curl -ucl:cl2 https://h", "curl --user=u:cl3 https://h",
      "curl --user u:cl4 https://h", "/usr/bin/curl -U proxy:cl5 https://h", "curl --oauth2-bearer cl6 https://h",
      "mysqladmin -uroot -pcl7 extended-status", "/usr/bin/mysql -p'cl 8' -e 'show status'",
      "mariadb-admin -pcl9 status", "redis-cli -a cl10 info", "/usr/local/bin/redis-cli -h r -a cl11 info",
      "valkey-cli --pass cl12 info", "influx query --token cl13 'from(bucket: \"b\")'",
      "psql --password=cl14 -c 'select 1'", "mongosh --password=cl15 --eval 'db.stats()'",
      "sh -c 'PGPASSWORD=cl16 psql -h db -c \"select 1\"'", "PGPASSWORD=cl17 psql -h db",
      "export MYSQL_PWD=cl18; mysqladmin status", "env REDISCLI_AUTH=cl19 redis-cli info",
      "/bin/bash -lc \"su -c 'mysql -pcl20' nobody\"", "check.sh && curl -u a:cl21 https://h | jq .",
      "curl -H 'AccessKey: cl22' https://h", "wget --header='Ocp-Apim-Subscription-Key: cl23' https://h",
      "nagios_check --api-key cl24", "curl https://u:cl25@h/x", "curl -d '{\"password\": \"cl26\"}' https://h",
      "curl -H 'X-Custom-Auth: Bearer cl27' https://h"};
  const std::vector<std::string> without = {
      "curl -s https://h/metrics", "curl -u telegraf https://h", "curl -u u:$PW https://h",
      "curl -u \"u:${PW}\" https://h", "mysqladmin -p extended-status", "mysqladmin -uroot -p$MYSQL_PW status",
      "mysqladmin -P3306 status", "redis-cli -p 6379 info", "redis-cli -a $REDIS_PW info",
      "psql --no-password dbname", "psql -h db --password appdb", "pg_dump --password -d app", "ssh-add --ask-password key", "docker run -u 1000:1000 img",
      "ls -a /tmp", "psql -p5432 db", "sh -c 'PGPASSWORD=$(cat /run/pw) psql'", "PGPASSFILE=/etc/pgpass psql",
      "curl --password-file /run/pw https://h", "curl -H 'Accept: text/plain' https://h",
      "cmd /c \"set DB_PASSWORD=%DB_PASSWORD% && check.exe\"", "tool --token /run/secrets/token", "mysqladmin -pxxxx status",
      "curl -u 'u:***' https://h", ""};
  for (const std::string& line : with) EXPECT_TRUE(command_line_holds_credential(line)) << line;
  for (const std::string& line : without) EXPECT_FALSE(command_line_holds_credential(line)) << line;

  using Words = std::vector<std::string_view>;
  const std::vector<Words> words_with = {{"redis-cli", "-a", "cw1", "info"},
                                         {"curl", "-u", "u:cw2", "https://h"},
                                         {"sh", "-c", "PGPASSWORD=cw3 psql -h db"},
                                         {"/usr/bin/mysqladmin", "-pcw4", "status"},
                                         {"mysqladmin -pcw5 status"},
                                         {"curl", "-H", "X-Auth-Token: cw6", "https://h"},
                                         {"/opt/check", "--password", "cw7"}};
  const std::vector<Words> words_without = {{"redis-cli", "-a", "${REDIS_PW}", "info"},
                                            {"curl", "-u", "u", "https://h"},
                                            {"sh", "-c", "PGPASSWORD=$PGPW psql"},
                                            {"/usr/bin/cat", "-a", "file"},
                                            {"mysqladmin", "-p", "status"},
                                            {}};
  for (const Words& words : words_with) EXPECT_TRUE(command_words_hold_credential(words)) << words.size();
  for (const Words& words : words_without) EXPECT_FALSE(command_words_hold_credential(words)) << words.size();
}

// The options by which common programs take a password, key or community, in getopt's forms
// (joined or the next word, bundled after the program's switches); an option of one program
// is nothing to another, and a form that asks for the value or names it elsewhere is none.
TEST(CommandLine, ProgramsPasswordOptions) {
  const std::vector<std::string> with = {
      "ipmitool -I lanplus -H 10.0.0.9 -U admin -P po1 sdr", "ipmitool -Ppo2 sensor",
      "ipmi-sensors -h bmc -u admin -p po3", "sshpass -p po4 ssh host uptime",
      "snmpget -v2c -c po5 10.0.0.1 sysUpTime.0", "snmpwalk -v 2c -cpo6 sw1 ifTable",
      "snmpbulkwalk -v2c -c po7 sw1", "snmpwalk -v3 -u mon -l authPriv -a SHA -A po8 -x AES -X po8b sw1",
      "snmpwalk -v3 -l authNoPriv -u mon -a SHA -A po9 sw1", "snmpget -v3 -l authPriv -u m -X po10 sw1",
      "ldapsearch -x -H ldap://dc1 -D cn=admin -w po11 -b dc=x", "ldapsearch -xw po12 -b dc=x",
      "ldapwhoami -x -D cn=a -wpo13", "mongo -u admin -p po14 --eval 'db.stats()'",
      "mongosh mongodb://h --username a -p po15", "rabbitmqadmin -u guest -p po16 list queues",
      "influx -username u -password po17 -execute 'show stats'", "influx -password=po18",
      "influx query -t po19 'buckets()'", "/usr/lib/nagios/plugins/check_http -H h -a nagios:po20",
      "check_curl -H h --authorization=u:po21", "check_mysql -H db -u nagios -p po22",
      "check_mysql -H db -u nagios -ppo23", "check_pgsql -H db -p po24", "check_snmp -H sw1 -C po25 -o sysUpTime.0",
      "check_ldap -H dc1 -b dc=x -D cn=a -P po26", "curl -su telegraf:po27 https://h", "curl -sSfu u:po28 https://h",
      "curl -suu:po29 https://h", "sqlcmd -S db -U sa -P po30 -Q 'select 1'", "smbclient -L fs1 -U 'admin%po31'",
      "lftp -u backup,po32 sftp://h", "ldappasswd -x -D cn=a -W -s po33 uid=u",
      "mosquitto_sub -h broker -u mon -P po34 -t '$SYS/#'", "mosquitto_pub --pw po35 -t t -m x",
      "mysql --password=po36 -e 'select 1'", "mysql -p/po37 status", "redis-cli -a /po38 info",
      "ipmitool -P 1234 sdr", "mongo -u a -p /tmp x"};
  const std::vector<std::string> without = {
      "ipmitool -I lanplus -H 10.0.0.9 -U admin -E sdr", "ipmitool -f /etc/ipmi.pw sensor",
      "sshpass -e ssh host uptime", "sshpass -f /run/pw ssh host",
      "snmpget -v2c -c $COMMUNITY 10.0.0.1 sysUpTime.0", "snmpwalk -v3 -u mon -a SHA -x AES sw1",
      "snmptranslate -c x IF-MIB::ifTable", "snmpd -c /etc/snmp/snmpd.conf",
      "ldapsearch -x -W -b dc=x", "ldapsearch -x -y /etc/ldap.pw -b dc=x", "ldapsearch -x -s sub -b dc=x uid",
      "mongo -u admin -p --authenticationDatabase admin", "rabbitmqadmin -u guest list queues",
      "influx -username u -execute 'show stats'", "check_http -H h -a nagios", "check_http -H h -p 8080",
      "check_snmp -H sw1 -o sysUpTime.0", "check_disk -w 10% -c 5% -p /", "curl -sS https://h",
      "curl -o /tmp/x -u u https://h", "curl -sp https://h", "sqlcmd -S db -E -Q 'select 1'",
      "smbclient -L fs1 -U admin", "lftp -u backup sftp://h", "ps -p 1", "tar -cf x.tar /etc",
      "grep -c error /var/log/x", "ssh -p 22 host uptime", "mysql_config --cflags",
      "mysql --password appdb", "mosquitto_sub -h broker -P $MQTT_PW -t x", "mosquitto_sub -p 1883 -t x"};
  for (const std::string& line : with) EXPECT_TRUE(command_line_holds_credential(line)) << line;
  for (const std::string& line : without) EXPECT_FALSE(command_line_holds_credential(line)) << line;
}

// The program is found behind the variables set for it and the wrappers that run another
// command, with their options and operands; a wrapper's own option may pass one too.
TEST(CommandLine, ProgramsBehindWrappers) {
  const std::vector<std::string> with = {
      "docker exec mariadb mysql -uroot -pwr1 -e 'show status'", "docker exec -it -u root db mysqladmin -pwr2 status",
      "podman exec --user=mysql db mysql -pwr3", "/usr/bin/docker exec db -- redis-cli -a wr4 info",
      "docker exec -e MYSQL_PWD=wr5 db mysqladmin status", "docker exec --env=PGPASSWORD=wr6 pg psql",
      "docker compose exec -T db mysql -pwr7", "docker-compose exec db mysql -pwr8",
      "kubectl exec -n db deploy/mysql -c mysql -- mysql -uroot -pwr9 -e 'select 1'",
      "kubectl exec pod -- sh -c 'mysql -pwr10'", "kubectl --token=wr11 exec pod -- date",
      "oc exec pod -- ipmitool -P wr12 sdr", "timeout 10 ipmitool -P wr13 sdr",
      "timeout -k 5 -s KILL 30s snmpget -c wr14 h x", "timeout --kill-after=5 10 mysql -pwr15",
      "nice -n 10 mysqladmin -pwr16 status", "nice -n10 redis-cli -a wr17 info",
      "sudo -u zabbix mysqladmin -pwr18 status", "sudo -E -u postgres PGPASSWORD=wr19 psql -c 'select 1'",
      "sudo env SSHPASS=wr20 sshpass -e ssh h", "env -u HOME REDISCLI_AUTH=wr21 redis-cli info",
      "sudo -u a timeout 5 nice docker exec db mysql -pwr22", "nohup ldapsearch -x -w wr23 -b dc=x",
      "ssh -p 2222 -i /k host mysqladmin -pwr24 status", "runuser -u mysql -- mysql -pwr25",
      "bash -c 'timeout 10 ipmitool -P wr26 sdr'", "DATABASE_URL=postgres://u:wr27@db/app ./check",
      // Bundled options, the last of which takes the next word.
      "sudo -Eu root mysql -pwr28", "docker exec -itu root db mysql -pwr29", "sudo -nEu root -- redis-cli -a wr30",
      // Containers run from an image, namespaces, roots and locks.
      "docker run --rm -e LANG=C --network host mysql:8 mysql -h db -pwr31",
      "podman run -it --rm -v /x:/y docker.io/library/redis redis-cli -a wr32 info",
      "docker run --rm -e MYSQL_PWD=wr33 mysql:8 mysqladmin status", "docker -H tcp://h:2375 run img mysql -pwr34",
      "docker container run -d --name=x -p 3306:3306 img mysql -pwr35",
      "kubectl run tmp --rm -i --image=mysql:8 --restart=Never -- mysql -pwr36",
      "nsenter -t 1 -m -u -n -- redis-cli -a wr37 info", "nsenter -t1 -m/proc/1/ns/mnt mysql -pwr38",
      "nsenter --target=1 --mount=/proc/1/ns/mnt mysqladmin -pwr39 status", "unshare -n -- mysql -pwr40",
      "chroot /srv/jail mysqladmin -pwr41 status", "chroot --userspec=mysql:mysql /srv/jail mysql -pwr42",
      "ip netns exec blue mysql -pwr43", "flock /run/lock/check mysqladmin -pwr44 status",
      "flock -w 10 /run/lock/x redis-cli -a wr45 info", "flock /run/lock/x -c 'mysql -pwr46'",
      "setsid -f mysql -pwr47", "chrt -f 10 mysqladmin -pwr48 status", "taskset -c 0-3 mysqladmin -pwr49 status",
      "taskset 0x3 redis-cli -a wr50 info", "systemd-run --setenv=PGPASSWORD=wr51 psql -h db",
      "systemd-run -E PGPASSWORD=wr52 psql", "systemd-run -p Nice=10 --unit=check mysql -pwr53"};
  const std::vector<std::string> without = {
      "docker exec mariadb mysql -uroot -p -e 'show status'", "docker exec -e MYSQL_PWD=$PW db mysqladmin status",
      "docker exec -u 1000:1000 db ls", "docker run -u 1000:1000 img", "docker exec -w /tmp db psql -p5432",
      "kubectl exec -n db pod -c ctr -- date", "kubectl exec -it pod -- redis-cli -a $REDIS_PW info",
      "timeout 10 ipmitool -E sdr", "timeout 10 -p", "nice -n 10 ps -p 1", "sudo -u zabbix mysqladmin -p status",
      "sudo -p 'password:' ls", "env -u PASSWORD ls", "env TOKEN_FILE=/run/t cmd", "ssh -p 22 host uptime",
      "docker exec", "timeout", "sudo", "nohup", "sudo -Eu postgres psql --password db",
      "docker run --rm -p 3306:3306 -e MYSQL_ROOT_PASSWORD=$PW mysql:8", "docker run --rm -h db mysql:8 mysql -p",
      "docker run -it --rm -w /data -u 1000 img psql -p5432", "taskset -c 0-3 ps -p 1", "chroot /srv/jail ls -a",
      "nsenter -t 1 -n ss -p", "flock -w 10 /run/lock/x psql -p5432", "kubectl run tmp --image=busybox -- ls -a",
      "ip netns exec blue ping -c 3 h", "nsenter -t1 -m/proc/1/ns/mnt mysql -p", "unshare -Ur sh -c 'id -u'"};
  for (const std::string& line : with) EXPECT_TRUE(command_line_holds_credential(line)) << line;
  for (const std::string& line : without) EXPECT_FALSE(command_line_holds_credential(line)) << line;

  using Words = std::vector<std::string_view>;
  EXPECT_TRUE(command_words_hold_credential(Words{"docker", "exec", "db", "mysql", "-pww1"}));
  EXPECT_TRUE(command_words_hold_credential(Words{"curl", "-su", "u:ww2", "https://h"}));
  EXPECT_TRUE(command_words_hold_credential(Words{"PGPASSWORD=ww3", "LANG=C"}));  // Telegraf's environment
  EXPECT_FALSE(command_words_hold_credential(Words{"USERNAME=John Doe", "LD_LIBRARY_PATH=/opt/lib"}));
}

// A line whose program is cmd or PowerShell is read by Windows' rules (CommandLineToArgvW's
// quotes and backslashes, cmd's "^", "&" between commands), and so is the command line they
// run ("cmd /c …", "powershell -Command …"); a script's parameters are options like any
// program's ("-Password p"), written with one "-" or a "/".
TEST(CommandLine, WindowsCommandLines) {
  const std::vector<std::string> with = {
      R"(cmd /c "C:\mysql\bin\mysqladmin.exe -uroot -pwn1 status")",
      R"(cmd.exe /s /c "C:\tools\mysql.exe -uroot -pwn2 -e "show status"")",
      R"(C:\Windows\System32\cmd.exe /C C:\redis\redis-cli.exe -a wn3 info)",
      R"(powershell.exe -NoProfile -File C:\scripts\check.ps1 -Password wn4)",
      R"(pwsh -File check.ps1 -ApiKey:wn5)", R"(powershell -Command "& 'C:\x\check.exe' -Password wn6")",
      R"(powershell -ExecutionPolicy Bypass -c "C:\x\sqlcmd.exe -S db -U sa -P wn7")",
      R"(cmd /c "set PGPASSWORD=wn8 && psql -h db")", R"(cmd /c check.exe /password:wn9)",
      R"(cmd /c C:\tools\sqlcmd.exe -S db -U sa -P wn10^!x)"};
  const std::vector<std::string> without = {
      R"(cmd /c "C:\mysql\bin\mysqladmin.exe -uroot -p status")",
      R"(cmd /c "set DB_PASSWORD=%DB_PASSWORD% && check.exe")", R"(cmd /c check.exe /password:%PW%)",
      R"(powershell -File C:\scripts\check.ps1 -Password $env:DB_PW)",
      R"(powershell -ExecutionPolicy Bypass -File C:\x.ps1 -Server db1)", R"(cmd /c dir C:\Windows\password)",
      R"(powershell -Command "Get-Counter -Counter '\Processor(_Total)\% Processor Time'")"};
  for (const std::string& line : with) EXPECT_TRUE(command_line_holds_credential(line)) << line;
  for (const std::string& line : without) EXPECT_FALSE(command_line_holds_credential(line)) << line;

  using Words = std::vector<std::string_view>;
  EXPECT_TRUE(command_words_hold_credential(Words{"cmd", "/c", R"(C:\mysql\bin\mysqladmin.exe -uroot -pww9 status)"}));
  EXPECT_TRUE(command_words_hold_credential(Words{"powershell.exe", "-File", "x.ps1", "-Password", "ww10"}));
  EXPECT_FALSE(command_words_hold_credential(Words{"cmd", "/c", R"(C:\mysql\bin\mysqladmin.exe -p status)"}));
  // A POSIX shell's line keeps its own rules: a backslash escapes, "/password" is a path.
  EXPECT_FALSE(command_line_holds_credential("ls /var/lib/password"));
  EXPECT_FALSE(command_line_holds_credential("check -Password"));
}

// A reference is read as the agent reads its file; the shell's forms are none for any agent.
TEST(CommandLine, ReferencesAsTheAgentReadsThem) {
  using enum CredentialAgent;
  EXPECT_FALSE(command_line_holds_credential("redis-cli -a ${REDIS_PW} info", logstash));
  EXPECT_FALSE(command_line_holds_credential("redis-cli -a $REDIS_PW info", logstash));  // the shell's
  EXPECT_FALSE(command_line_holds_credential("redis-cli -a %{[@metadata][pw]}x info", logstash));
  EXPECT_FALSE(command_line_holds_credential("redis-cli -a SECRET[vault.redis] info", vector));
  EXPECT_TRUE(command_line_holds_credential("redis-cli -a cr1 info", telegraf));
  EXPECT_TRUE(command_line_holds_credential("curl https://u:cr2@h", alloy));
}

}  // namespace
}  // namespace hv::spec
