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
      "psql --password cl14 -c 'select 1'", "mongosh --password=cl15 --eval 'db.stats()'",
      "sh -c 'PGPASSWORD=cl16 psql -h db -c \"select 1\"'", "PGPASSWORD=cl17 psql -h db",
      "export MYSQL_PWD=cl18; mysqladmin status", "env REDISCLI_AUTH=cl19 redis-cli info",
      "/bin/bash -lc \"su -c 'mysql -pcl20' nobody\"", "check.sh && curl -u a:cl21 https://h | jq .",
      "curl -H 'X-Honeycomb-Team: cl22' https://h", "wget --header='Ocp-Apim-Subscription-Key: cl23' https://h",
      "nagios_check --api-key cl24", "curl https://u:cl25@h/x", "curl -d '{\"password\": \"cl26\"}' https://h"};
  const std::vector<std::string> without = {
      "curl -s https://h/metrics", "curl -u telegraf https://h", "curl -u u:$PW https://h",
      "curl -u \"u:${PW}\" https://h", "mysqladmin -p extended-status", "mysqladmin -uroot -p$MYSQL_PW status",
      "mysqladmin -P3306 status", "redis-cli -p 6379 info", "redis-cli -a $REDIS_PW info",
      "psql --no-password dbname", "ssh-add --ask-password key", "docker run -u 1000:1000 img",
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
                                         {"curl", "-H", "X-Honeycomb-Team: cw6", "https://h"},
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
