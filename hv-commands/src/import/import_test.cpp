#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "hv/alloy/import.hpp"
#include "hv/elastic/import.hpp"
#include "hv/lscl/logstash_import.hpp"
#include "hv/lscl/vector_import.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/telegraf/hiera.hpp"
#include "hv/telegraf/telegraf_import.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/file_size_limit.hpp"
#include "import/import.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/import_record.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::imports {
namespace {

namespace fs = std::filesystem;
using hv::spec::ImportedFile;
using testing::Capture;
using testing::get;
using testing::put;
using testing::TempDir;

ImportedFile file(std::string path, std::vector<std::pair<std::string, std::string>> extra = {},
                  std::vector<std::string> warnings = {}) {
  ImportedFile f;
  f.source = "src/" + path;
  f.path = std::move(path);
  f.text = "t\n";
  f.instances = {"inputs.a", "inputs.b"};
  f.files = std::move(extra);
  f.secrets = {"pw"};
  f.warnings = std::move(warnings);
  return f;
}

TEST(ImportResult, SummaryWithExtraFilesAndWarningsButNoSecrets) {
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  const std::vector<ImportedFile> files{file("layers/a.toml", {{"routes/r.toml", "r\n"}, {"secrets/s.toml", "s\n"}},
                                            {"careful"})};
  Capture c;
  write_import_result(c.ctx, wc, files);
  EXPECT_EQ(c.text(),
            "src/layers/a.toml \u2192 layers/a.toml (2 instance(s))\n"
            "  + routes/r.toml\n"
            "  + secrets/s.toml\n"
            "  warning: careful\n");
  EXPECT_EQ(get(dir.path() / "routes" / "r.toml"), "r\n");

  Capture j(true);
  write_import_result(j.ctx, wc, {});
  EXPECT_EQ(j.text(), "{\n  \"items\": []\n}\n");
  EXPECT_EQ(imported_files_json(files)[0]["secrets"], hv::core::Json::array({"pw"}));
}

TEST(ImportResult, AFailedWriteNamesWhatWasWrittenAndPrintsNothing) {
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  // "blocked" is a file, so nothing can be written below it.
  put(dir.path() / "blocked", "x");
  const std::vector<ImportedFile> files{file("a.toml", {{"b.toml", "b\n"}}), file("blocked/c.toml"), file("d.toml")};
  Capture c;
  const std::string message = testing::error_text([&] { write_import_result(c.ctx, wc, files); });
  EXPECT_TRUE(message.starts_with("import stopped after writing a.toml, b.toml: ")) << message;
  EXPECT_TRUE(message.ends_with("; blocked (a file) is in the way: move it aside and run the import again")) << message;
  EXPECT_EQ(c.text(), "");
  EXPECT_TRUE(fs::exists(dir.path() / "b.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.toml"));
  // What was written is recorded as the import's own, so that the next import may replace it.
  const ImportRecord record = read_import_record(wc.wc);
  EXPECT_TRUE(record.wrote("a.toml", "t\n"));
  EXPECT_TRUE(record.wrote("b.toml", "b\n"));
  EXPECT_EQ(record.digests.size(), 2u);
}

// A file where a layer's folder goes is left as it is and named, with the way out; the next
// import, once it is moved aside, writes the layer.
TEST(ImportResult, AFileWhereALayersFolderGoesIsNamedWithTheWayOut) {
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  put(dir.path() / "layers", "mine\n");
  const std::vector<ImportedFile> files{file("layers/a.toml")};
  {
    const LockedWorkingCopy wc = lock_working_copy(dir.path());
    Capture c;
    const std::string message = testing::error_text([&] { write_import_result(c.ctx, wc, files); });
    EXPECT_TRUE(message.ends_with("; layers (a file) is in the way: move it aside and run the import again"))
        << message;
    EXPECT_EQ(c.text(), "");
  }
  EXPECT_EQ(get(dir.path() / "layers"), "mine\n");
  fs::rename(dir.path() / "layers", dir.path() / "aside");
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  Capture c;
  write_import_result(c.ctx, wc, files);
  EXPECT_EQ(get(dir.path() / "layers" / "a.toml"), "t\n");
}

// A working file that differs from the base is the user's unless an import wrote it: what an
// import wrote, or was about to write over (an import stopped part way), is replaced; a
// hand-edited file is refused by name and nothing is written.
TEST(ImportResult, ReplacesWhatAnImportWroteButNeverAUsersEdit) {
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  ImportRecord stopped;
  stopped.note("layers/written.toml", "w1\n");
  stopped.plan("layers/planned.toml", "p2\n", std::string_view("p1\n"));
  write_import_record(wc.permit(), stopped);
  put(dir.path() / "layers" / "written.toml", "w1\n");
  put(dir.path() / "layers" / "planned.toml", "p1\n");
  std::vector<ImportedFile> files{file("layers/written.toml"), file("layers/planned.toml")};
  Capture c;
  write_import_result(c.ctx, wc, files);
  for (const char* path : {"layers/written.toml", "layers/planned.toml"}) {
    EXPECT_EQ(get(dir.path() / path), "t\n") << path;
    EXPECT_TRUE(read_import_record(wc.wc).wrote(path, "t\n")) << path;
  }
  EXPECT_TRUE(read_import_record(wc.wc).before.empty());

  put(dir.path() / "layers" / "planned.toml", "mine\n");
  files.push_back(file("layers/new.toml"));
  EXPECT_EQ(testing::error_text([&] { write_import_result(c.ctx, wc, files); }),
            "the import would replace local changes to layers/planned.toml; restore or remove it first");
  EXPECT_EQ(get(dir.path() / "layers" / "planned.toml"), "mine\n");
  EXPECT_FALSE(fs::exists(dir.path() / "layers" / "new.toml"));
}

using hv::test::FileSizeLimit;

// The record goes before the first layer: an import whose record cannot be written (no room
// for it) writes no layer, so none is left that a later import would take for the user's.
TEST(ImportResult, ARecordThatCannotBeWrittenStopsTheImportBeforeItsFirstLayer) {
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  ImportRecord earlier;
  for (int i = 0; i < 100; ++i) earlier.note("layers/other/l" + std::to_string(i) + ".toml", "o\n");
  write_import_record(wc.permit(), earlier);
  const fs::path record = dir.path() / ".halvorn" / "imported.json";
  const std::string held = get(record);
  const std::vector<ImportedFile> files{file("layers/a.toml")};
  Capture c;
  std::string message;
  {
    const FileSizeLimit no_room(held.size());
    message = testing::error_text([&] { write_import_result(c.ctx, wc, files); });
  }
  EXPECT_NE(message.find("imported.json"), std::string::npos) << message;
  EXPECT_NE(message.find("File too large (os error 27)"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(dir.path() / "layers" / "a.toml"));
  EXPECT_EQ(get(record), held);
  EXPECT_EQ(c.text(), "");
}

TEST(ImportResult, ATargetThatIsNoRegularFileIsRefusedBeforeAnyWrite) {
  int socket_fd = -1;
  const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
      {[](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {[&socket_fd](const fs::path& p) {
         socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.native().size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, p.c_str(), p.native().size());
         ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
       },
       "a socket"},
      {[](const fs::path& p) { fs::create_directory(p); }, "a directory"},
      {[](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere.toml", p); }, "a symbolic link"},
  };
  for (const auto& [make, kind] : cases) {
    TempDir dir;
    write_checkout(dir.path(), {}, 1);
    const LockedWorkingCopy wc = lock_working_copy(dir.path());
    fs::create_directories(dir.path() / "routes");
    make(dir.path() / "routes" / "r.toml");
    const std::vector<ImportedFile> files{file("layers/a.toml", {{"routes/r.toml", "r\n"}})};
    Capture c;
    EXPECT_EQ(testing::error_text([&] { write_import_result(c.ctx, wc, files); }),
              "the import would replace routes/r.toml, which is " + kind + ", not a regular file; remove it first");
    EXPECT_FALSE(fs::exists(dir.path() / "layers" / "a.toml")) << kind;
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.toml")) << kind;
    if (socket_fd >= 0) ::close(socket_fd);
    socket_fd = -1;
  }

  // A linked folder on the way is refused before anything is written, too.
  TempDir dir;
  write_checkout(dir.path(), {}, 1);
  const LockedWorkingCopy wc = lock_working_copy(dir.path());
  fs::create_directory(dir.path() / "outside");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "routes");
  const std::vector<ImportedFile> files{file("layers/a.toml", {{"routes/r.toml", "r\n"}})};
  Capture c;
  EXPECT_EQ(testing::error_text([&] { write_import_result(c.ctx, wc, files); }),
            (dir.path() / "routes").string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(dir.path() / "layers" / "a.toml"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
}

// Every importer's way of writing a credential (a header, an option nested in a request, a
// URL with a password) is found by the one rule: warned where the layer keeps it, moved into
// a Secret where the importer makes them; maps of field or label names are no credentials.
// The agents' documented credential options and connection strings are found too, and the
// ordinary options, templates and event fields around them are left alone.
TEST(ImportCredentials, EveryImportersForms) {
  using Files = std::vector<ImportedFile>;
  const hv::spec::ImportOptions options;
  struct Case {
    std::string importer;
    std::vector<std::pair<std::string, std::string>> files;  // below the source folder
    std::function<Files(const fs::path&)> import;
    std::string credential;  // its text in the source
    std::string warned;      // "{file}: {place}" a warning names, or empty when it becomes
    std::string secret;      // this Secret; both empty: it is kept without a warning
  };
  const auto telegraf = [&](const fs::path& dir) { return hv::telegraf::import_telegraf(dir, options); };
  const auto hiera = [](const fs::path& dir) { return hv::telegraf::import_hiera(dir, {}).files; };
  const auto vector = [&](const fs::path& dir) { return hv::lscl::import_vector(dir / "vector.yaml", options); };
  const auto logstash = [&](const fs::path& dir) { return hv::lscl::import_logstash(dir, options, false); };
  const auto alloy = [&](const fs::path& dir) { return Files{hv::alloy::import_alloy("main.alloy", options, dir)}; };
  const auto beats = [&](const fs::path& dir) { return Files{hv::elastic::import_elastic(hv::elastic::Beat::filebeat, dir, options)}; };
  const std::string hiera_yaml = "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n";
  const std::vector<Case> cases = {
      {"telegraf",
       {{"t.conf", "[[outputs.http]]\nurl = \"https://x\"\n[outputs.http.headers]\nAuthorization = \"Bearer tg1\"\n"}},
       telegraf, "Bearer tg1", "t.conf: outputs.http.headers.Authorization", ""},
      {"hiera",
       {{"hiera.yaml", hiera_yaml},
        {"data/common.yaml", "telegraf::outputs:\n  http:\n    url: https://x\n    headers: {X-Api-Key: hi1}\n"}},
       hiera, "hi1", "data/common.yaml: outputs.http.headers.X-Api-Key", ""},
      {"vector",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: http, inputs: [in], uri: \"https://x\",\n"
         "  request: {headers: {Authorization: \"Bearer vc1\"}}}}\n"}},
       vector, "Bearer vc1", "vector.yaml: sinks.http.out.request.headers.Authorization", ""},
      {"logstash",
       {{"p.conf", "output { http { url => \"https://x\" headers => { \"Authorization\" => \"Bearer ls1\" } } }\n"}},
       logstash, "Bearer ls1", "p.conf: output.http.http.headers.Authorization", ""},
      {"logstash http_poller",
       {{"p.conf", "input { http_poller { urls => { api => { url => \"https://x\" auth => { user => \"u\" password => \"lp1\" } } } } }\n"}},
       logstash, "lp1", "p.conf: input.http_poller.http_poller.urls.api.auth.password", ""},
      {"alloy",
       {{"main.alloy", "otelcol.exporter.otlphttp \"x\" {\n  client {\n    endpoint = \"https://x\"\n"
                       "    headers = { \"Authorization\" = \"Bearer al1\" }\n  }\n}\n"}},
       alloy, "Bearer al1", "main.alloy: otelcol.exporter.otlphttp.x.client.headers.Authorization", ""},
      {"filebeat httpjson",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
         "    request.transforms:\n      - set: {target: header.Authorization, value: \"Bearer fb1\"}\n"}},
       beats, "Bearer fb1", "", "imported_filebeat_api_request_transforms_set_header_authorization"},
      {"filebeat output",
       {{"filebeat.yml",
         "output.elasticsearch: {hosts: [es], headers: {Authorization: \"ApiKey fo1\"}}\n"
         "filebeat.inputs: [{type: tcp, id: in}]\n"}},
       beats, "ApiKey fo1", "", "imported_filebeat_headers_authorization"},
      {"filebeat http_endpoint secret",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - {type: http_endpoint, id: hook, secret: {header: X-Secret, value: fb2}}\n"}},
       beats, "fb2", "", "imported_filebeat_hook_secret_value"},
      {"filebeat http_endpoint hmac",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: http_endpoint\n    id: hook\n"
         "    hmac: {header: X-Hub-Signature-256, key: fb3, type: sha256, prefix: sha256=}\n"}},
       beats, "fb3", "", "imported_filebeat_hook_hmac_key"},
      {"filebeat gcp credentials_json",  // credentials_file names a file: it stays
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: gcp-pubsub\n    id: sub\n    credentials_file: /etc/gcp/key.json\n"
         "    credentials_json: '{\"type\": \"service_account\", \"private_key\": \"fb4\"}'\n"}},
       beats, "fb4", "", "imported_filebeat_sub_credentials_json"},
      // A URL with a password: warned, the Beats importer included, which keeps the URL.
      {"telegraf url",
       {{"t.conf", "[[inputs.nginx]]\nurls = [\"http://localhost/a\", \"http://u:tg2@localhost/status\"]\n"}},
       telegraf, "tg2", "t.conf: inputs.nginx.urls", ""},
      {"telegraf mysql servers",
       {{"t.conf", "[[inputs.mysql]]\nservers = [\"root:tg3@tcp(127.0.0.1:3306)/\"]\n"}},
       telegraf, "tg3", "t.conf: inputs.mysql.servers", ""},
      {"logstash hosts",
       {{"p.conf", "output { elasticsearch { hosts => [\"https://elastic:ls3@es:9200\"] } }\n"}},
       logstash, "ls3", "p.conf: output.elasticsearch.elasticsearch.hosts", ""},
      {"vector endpoints",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: elasticsearch, inputs: [in], endpoints: [\"https://elastic:vc2@es:9200\"]}}\n"}},
       vector, "vc2", "vector.yaml: sinks.elasticsearch.out.endpoints", ""},
      {"alloy url",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://u:al2@h/api/v1/write\"\n"
                       "  }\n}\n"}},
       alloy, "al2", "main.alloy: prometheus.remote_write.x.endpoint.url", ""},
      {"filebeat output hosts",
       {{"filebeat.yml",
         "output.elasticsearch: {hosts: [\"https://elastic:fo2@es:9200\"]}\n"
         "filebeat.inputs: [{type: tcp, id: in}]\n"}},
       beats, "fo2", "filebeat.yml: output.elasticsearch.hosts[0]", ""},
      {"filebeat input url",
       {{"filebeat.yml", "filebeat.inputs:\n  - {type: httpjson, id: api, request.url: \"https://u:fb5@api/x\"}\n"}},
       beats, "fb5", "filebeat.yml: input api: request.url", ""},
      // Label and field names are not options.
      {"alloy label and field maps",
       {{"main.alloy",
         "loki.process \"x\" {\n  stage.json {\n    expressions = { token = \"auth.token\" }\n  }\n"
         "  stage.labels {\n    values = { password = \"\", token = \"\" }\n  }\n"
         "  stage.static_labels {\n    values = { api_key = \"none\" }\n  }\n}\n"
         "loki.source.api \"y\" {\n  labels = { token_type = \"jwt\", secret = \"public\" }\n}\n"}},
       alloy, "auth.token", "", ""},

      // Telegraf's documented credential options and connection strings, in telegraf.conf
      // and in Hiera's telegraf:: data alike.
      {"telegraf cloudwatch secret_key",
       {{"t.conf", "[[outputs.cloudwatch]]\nregion = \"us-east-1\"\naccess_key = \"AKIDPUBLIC\"\nsecret_key = \"tg4\"\n"}},
       telegraf, "tg4", "t.conf: outputs.cloudwatch.secret_key", ""},
      {"telegraf cloudwatch access_key",  // the public key id
       {{"t.conf", "[[outputs.cloudwatch]]\nregion = \"us-east-1\"\naccess_key = \"AKIDPUBLIC\"\n"}},
       telegraf, "AKIDPUBLIC", "", ""},
      {"telegraf tls_key_pwd",
       {{"t.conf", "[[inputs.http]]\nurls = [\"https://x\"]\ntls_key = \"/etc/k.pem\"\ntls_key_pwd = \"tg5\"\n"}},
       telegraf, "tg5", "t.conf: inputs.http.tls_key_pwd", ""},
      {"telegraf prometheus bearer_token_string",
       {{"t.conf", "[[inputs.prometheus]]\nurls = [\"https://x\"]\nbearer_token_string = \"tg6\"\n"}},
       telegraf, "tg6", "t.conf: inputs.prometheus.bearer_token_string", ""},
      {"telegraf newrelic insights_key",
       {{"t.conf", "[[outputs.newrelic]]\ninsights_key = \"tg7\"\n"}},
       telegraf, "tg7", "t.conf: outputs.newrelic.insights_key", ""},
      {"telegraf snmp community",
       {{"t.conf", "[[inputs.snmp]]\nagents = [\"udp://127.0.0.1:161\"]\nversion = 2\ncommunity = \"tg8\"\n"}},
       telegraf, "tg8", "t.conf: inputs.snmp.community", ""},
      {"telegraf postgresql address",
       {{"t.conf", "[[inputs.postgresql]]\naddress = \"host=localhost user=postgres password=tg9 sslmode=disable\"\n"}},
       telegraf, "tg9", "t.conf: inputs.postgresql.address", ""},
      {"telegraf sqlserver servers",
       {{"t.conf", "[[inputs.sqlserver]]\nservers = [\"Server=192.168.1.10;Port=1433;User Id=telegraf;Password=tg10;app name=telegraf;\"]\n"}},
       telegraf, "tg10", "t.conf: inputs.sqlserver.servers", ""},
      {"telegraf postgresql address without a password",
       {{"t.conf", "[[inputs.postgresql]]\naddress = \"host=localhost user=postgres sslmode=disable\"\n"}},
       telegraf, "user=postgres", "", ""},
      {"telegraf address from the environment",
       {{"t.conf", "[[inputs.postgresql]]\naddress = \"host=localhost user=postgres password=${PG_PASSWORD}\"\n"}},
       telegraf, "${PG_PASSWORD}", "", ""},
      {"telegraf plugin tags",  // a tag named token is the user's own
       {{"t.conf", "[[inputs.cpu]]\n[inputs.cpu.tags]\ntoken = \"tg-tag\"\n"}},
       telegraf, "tg-tag", "", ""},
      {"hiera postgresql address",
       {{"hiera.yaml", hiera_yaml},
        {"data/common.yaml", "telegraf::inputs:\n  postgresql:\n    address: \"host=db user=telegraf password=hi2\"\n"}},
       hiera, "hi2", "data/common.yaml: inputs.postgresql.address", ""},
      {"hiera sqlserver servers",
       {{"hiera.yaml", hiera_yaml},
        {"data/common.yaml",
         "telegraf::inputs:\n  sqlserver:\n    servers: [\"Server=db;User Id=telegraf;Password=hi3;\"]\n"}},
       hiera, "hi3", "data/common.yaml: inputs.sqlserver.servers", ""},

      // Logstash's.
      {"logstash cloud_auth",
       {{"p.conf", "output { elasticsearch { cloud_id => \"c:abc\" cloud_auth => \"elastic:ls4\" } }\n"}},
       logstash, "elastic:ls4", "p.conf: output.elasticsearch.elasticsearch.cloud_auth", ""},
      {"logstash kafka sasl_jaas_config",
       {{"p.conf", "input { kafka { sasl_jaas_config => \"org.apache.kafka.common.security.plain.PlainLoginModule "
                   "required username='u' password='ls5';\" } }\n"}},
       logstash, "ls5", "p.conf: input.kafka.kafka.sasl_jaas_config", ""},
      {"logstash jdbc_connection_string",
       {{"p.conf", "input { jdbc { jdbc_connection_string => \"jdbc:mysql://db:3306/app?user=ls&password=ls6\" "
                   "statement => \"SELECT 1\" } }\n"}},
       logstash, "ls6", "p.conf: input.jdbc.jdbc.jdbc_connection_string", ""},
      {"logstash fingerprint key",
       {{"p.conf", "filter { fingerprint { source => [\"message\"] method => \"SHA256\" key => \"ls7\" } }\n"}},
       logstash, "ls7", "p.conf: filter.fingerprint.fingerprint.key", ""},
      {"logstash prune whitelist_values",  // field names and value patterns
       {{"p.conf", "filter { prune { whitelist_values => { \"token\" => \"^ls-ok$\" } } }\n"}},
       logstash, "^ls-ok$", "", ""},
      {"logstash add_field",
       {{"p.conf", "input { stdin { add_field => { \"api_key\" => \"ls-field\" } } }\n"}},
       logstash, "ls-field", "", ""},
      {"logstash sprintf",  // filled from the event
       {{"p.conf", "output { http { url => \"https://x\" password => \"%{[@metadata][pw]}\" } }\n"}},
       logstash, "%{[@metadata][pw]}", "", ""},

      // Filebeat's: the importer moves them into Secrets.
      {"filebeat azure-eventhub storage_account_key",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: azure-eventhub\n    id: hub\n    eventhub: insights\n"
         "    storage_account: acc\n    storage_account_key: fb6\n"}},
       beats, "fb6", "", "imported_filebeat_hub_storage_account_key"},
      {"filebeat azure-eventhub connection_string",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: azure-eventhub\n    id: hub\n    eventhub: insights\n"
         "    connection_string: \"Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=fb7\"\n"}},
       beats, "SharedAccessKey=fb7", "", "imported_filebeat_hub_connection_string"},
      {"filebeat httpjson url.params key",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
         "    request.transforms:\n      - set: {target: url.params.api_key, value: fb8}\n"}},
       beats, "fb8", "", "imported_filebeat_api_request_transforms_set_url_params_api_key"},
      {"filebeat httpjson cursor template",  // the input works it out from each answer
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
         "    cursor:\n      next_page_token:\n        value: '[[.last_response.body.next_page_token]]'\n"
         "    request.transforms:\n      - set: {target: url.params.page_token, value: '[[.cursor.next_page_token]]'}\n"}},
       beats, "[[.last_response.body.next_page_token]]", "", ""},
      {"filebeat fields",  // a user's own event field
       {{"filebeat.yml", "filebeat.inputs:\n  - type: tcp\n    id: in\n    fields: {csrf_token: fb-field}\n"}},
       beats, "fb-field", "", ""},
      {"filebeat header template",
       {{"filebeat.yml",
         "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
         "    request.transforms:\n      - set: {target: header.Authorization, value: 'Bearer [[.cursor.token]]'}\n"}},
       beats, "Bearer [[.cursor.token]]", "", ""},

      // Vector's.
      {"vector new_relic license_key",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: new_relic, inputs: [in], account_id: \"1\", api: events, license_key: vc3}}\n"}},
       vector, "vc3", "vector.yaml: sinks.new_relic.out.license_key", ""},
      {"vector tls.key_pass",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: http, inputs: [in], uri: \"https://x\", tls: {key_file: /k.pem, key_pass: vc4}}}\n"}},
       vector, "vc4", "vector.yaml: sinks.http.out.tls.key_pass", ""},
      {"vector azure_blob connection_string",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: azure_blob, inputs: [in], container_name: c,\n"
         "  connection_string: \"DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=vc5;EndpointSuffix=core.windows.net\"}}\n"}},
       vector, "vc5", "vector.yaml: sinks.azure_blob.out.connection_string", ""},
      {"vector loki labels",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: loki, inputs: [in], endpoint: \"https://x\", labels: {token: vc-label}}}\n"}},
       vector, "vc-label", "", ""},
      {"vector secret reference",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: new_relic, inputs: [in], account_id: \"1\", api: events, license_key: \"SECRET[b.nr]\"}}\n"}},
       vector, "SECRET[b.nr]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.importer);
    TempDir dir;
    for (const auto& [name, text] : c.files) put(dir.path() / name, text);
    const Files files = c.import(dir.path());
    std::vector<std::string> warnings;
    std::string texts;
    std::vector<std::string> secrets;
    for (const ImportedFile& f : files) {
      warnings.insert(warnings.end(), f.warnings.begin(), f.warnings.end());
      secrets.insert(secrets.end(), f.secrets.begin(), f.secrets.end());
      texts += f.text;
      for (const auto& [path, text] : f.files) texts += text;
    }
    if (c.secret.empty() && c.warned.empty()) {
      for (const std::string& w : warnings) EXPECT_EQ(w.find("credential"), std::string::npos) << w;
      EXPECT_NE(texts.find(c.credential), std::string::npos) << texts;
      EXPECT_EQ(secrets, std::vector<std::string>{});
    } else if (c.secret.empty()) {
      const std::size_t colon = c.warned.find(": ");
      const std::string expected =
          hv::spec::credential_in_clear_warning(c.warned.substr(0, colon), c.warned.substr(colon + 2));
      EXPECT_NE(std::find(warnings.begin(), warnings.end(), expected), warnings.end()) << ::testing::PrintToString(warnings);
    } else {
      EXPECT_EQ(texts.find(c.credential), std::string::npos) << texts;
      EXPECT_EQ(secrets, std::vector<std::string>{c.secret});
    }
  }
}

TEST(ImportOptions, SelectorAndFacts) {
  const auto o = import_options("ops", "role=web", -3, "p");
  EXPECT_EQ(o.selector, hv::core::Json::parse(R"({"matchLabels": {"role": "web"}})"));
  EXPECT_EQ(o.precedence, -3);
  EXPECT_EQ(import_options("", std::nullopt, 0, "").selector, std::nullopt);
  EXPECT_TRUE(testing::error_text([] { import_options("o", "a in (", 1, "p"); }).starts_with("invalid selector: "));

  EXPECT_EQ(hiera_facts({" ::dc = a ", "x=y=z", "::dc=b"}),
            (std::map<std::string, std::string>{{"::dc", "b"}, {"x", "y=z"}}));
  EXPECT_EQ(testing::error_text([] { hiera_facts({"a=b", "bad", "worse"}); }), "--fact bad: expected VAR=LABEL");
}

}  // namespace
}  // namespace hv::cmd::imports
