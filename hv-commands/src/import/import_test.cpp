#include <gtest/gtest.h>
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
#include "hv/spec/import_input.hpp"
#include "hv/telegraf/hiera.hpp"
#include "hv/telegraf/telegraf_import.hpp"
#include "hv/test/error_text.hpp"
#include "import/import.hpp"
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
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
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
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  // "blocked" is a file, so nothing can be written below it.
  put(dir.path() / "blocked", "x");
  const std::vector<ImportedFile> files{file("a.toml", {{"b.toml", "b\n"}}), file("blocked/c.toml"), file("d.toml")};
  Capture c;
  const std::string message = testing::error_text([&] { write_import_result(c.ctx, wc, files); });
  EXPECT_TRUE(message.starts_with("import stopped after writing a.toml, b.toml: ")) << message;
  EXPECT_EQ(c.text(), "");
  EXPECT_TRUE(fs::exists(dir.path() / "b.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.toml"));
  // What was written is recorded as the import's own, so that the next import may replace it.
  const ImportRecord record = read_import_record(wc);
  EXPECT_TRUE(record.wrote("a.toml", "t\n"));
  EXPECT_TRUE(record.wrote("b.toml", "b\n"));
  EXPECT_EQ(record.digests.size(), 2u);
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
    const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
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
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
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
  const auto beats = [&](const fs::path& dir) { return Files{hv::elastic::import_elastic(hv::elastic::Beat::filebeat, dir, options)}; };
  const std::vector<Case> cases = {
      {"telegraf",
       {{"t.conf", "[[outputs.http]]\nurl = \"https://x\"\n[outputs.http.headers]\nAuthorization = \"Bearer tg1\"\n"}},
       [&](const fs::path& dir) { return hv::telegraf::import_telegraf(dir, options); },
       "Bearer tg1", "t.conf: outputs.http.headers.Authorization", ""},
      {"hiera",
       {{"hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n"},
        {"data/common.yaml", "telegraf::outputs:\n  http:\n    url: https://x\n    headers: {X-Api-Key: hi1}\n"}},
       [](const fs::path& dir) { return hv::telegraf::import_hiera(dir, {}).files; },
       "hi1", "data/common.yaml: outputs.http.headers.X-Api-Key", ""},
      {"vector",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: http, inputs: [in], uri: \"https://x\",\n"
         "  request: {headers: {Authorization: \"Bearer vc1\"}}}}\n"}},
       [&](const fs::path& dir) { return hv::lscl::import_vector(dir / "vector.yaml", options); },
       "Bearer vc1", "vector.yaml: sinks.http.out.request.headers.Authorization", ""},
      {"logstash",
       {{"p.conf", "output { http { url => \"https://x\" headers => { \"Authorization\" => \"Bearer ls1\" } } }\n"}},
       [&](const fs::path& dir) { return hv::lscl::import_logstash(dir, options, false); },
       "Bearer ls1", "p.conf: output.http.http.headers.Authorization", ""},
      {"logstash http_poller",
       {{"p.conf", "input { http_poller { urls => { api => { url => \"https://x\" auth => { user => \"u\" password => \"lp1\" } } } } }\n"}},
       [&](const fs::path& dir) { return hv::lscl::import_logstash(dir, options, false); },
       "lp1", "p.conf: input.http_poller.http_poller.urls.api.auth.password", ""},
      {"alloy",
       {{"main.alloy", "otelcol.exporter.otlphttp \"x\" {\n  client {\n    endpoint = \"https://x\"\n"
                       "    headers = { \"Authorization\" = \"Bearer al1\" }\n  }\n}\n"}},
       [&](const fs::path& dir) { return Files{hv::alloy::import_alloy("main.alloy", options, dir)}; },
       "Bearer al1", "main.alloy: otelcol.exporter.otlphttp.x.client.headers.Authorization", ""},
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
       [&](const fs::path& dir) { return hv::telegraf::import_telegraf(dir, options); },
       "tg2", "t.conf: inputs.nginx.urls", ""},
      {"telegraf mysql servers",
       {{"t.conf", "[[inputs.mysql]]\nservers = [\"root:tg3@tcp(127.0.0.1:3306)/\"]\n"}},
       [&](const fs::path& dir) { return hv::telegraf::import_telegraf(dir, options); },
       "tg3", "t.conf: inputs.mysql.servers", ""},
      {"logstash hosts",
       {{"p.conf", "output { elasticsearch { hosts => [\"https://elastic:ls3@es:9200\"] } }\n"}},
       [&](const fs::path& dir) { return hv::lscl::import_logstash(dir, options, false); },
       "ls3", "p.conf: output.elasticsearch.elasticsearch.hosts", ""},
      {"vector endpoints",
       {{"vector.yaml",
         "sources: {in: {type: stdin}}\n"
         "sinks: {out: {type: elasticsearch, inputs: [in], endpoints: [\"https://elastic:vc2@es:9200\"]}}\n"}},
       [&](const fs::path& dir) { return hv::lscl::import_vector(dir / "vector.yaml", options); },
       "vc2", "vector.yaml: sinks.elasticsearch.out.endpoints", ""},
      {"alloy url",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://u:al2@h/api/v1/write\"\n"
                       "  }\n}\n"}},
       [&](const fs::path& dir) { return Files{hv::alloy::import_alloy("main.alloy", options, dir)}; },
       "al2", "main.alloy: prometheus.remote_write.x.endpoint.url", ""},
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
       [&](const fs::path& dir) { return Files{hv::alloy::import_alloy("main.alloy", options, dir)}; },
       "auth.token", "", ""},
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
