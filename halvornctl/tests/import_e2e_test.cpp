// `import` run as the built program in a working copy: what it writes, what it prints, what
// it refuses, and how `status` sees the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/temp_dir.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;

class ImportE2e : public hv::test::WorkingCopyE2e {
 protected:
  using PlatformE2e::run;

  // The working copy at revision 3 holding one pulled layer, and Telegraf sources beside it.
  void SetUp() override {
    write_working_copy(root());
    write_sources();
  }
};

TEST_F(ImportE2e, OnlyInsideAWorkingCopyAndBeforeAnythingElse) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import", "telegraf", "missing", "--selector", "a in ("},
           {"import", "vector", "missing", "--selector", "a in ("},
           {"import", "logstash", "missing", "--escapes"},
           {"import", "alloy", "missing"},
           {"import", "hiera", "missing", "--fact", "novalue"},
           {"import", "filebeat", "missing"},
           {"import", "winlogbeat", "missing"}}) {
    RunResult r = run(args, dir_.path());
    EXPECT_EQ(r.code, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: not in a working copy (run `halvornctl spec pull` first)\n") << args[1];
  }
  EXPECT_TRUE(targets().empty());
}

TEST_F(ImportE2e, OptionErrorsComeBeforeTheSource) {
  RunResult r = run({"import", "vector", "missing", "--selector", "a in ("}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: invalid selector: ")) << r.err;

  r = run({"import", "hiera", "missing", "--fact", "a=b", "--fact", "novalue"}, root());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --fact novalue: expected VAR=LABEL\n");

  // The parser's own refusals.
  EXPECT_EQ(run({"import", "hiera", "x", "--selector", "a=b"}, root()).code, 2);
  EXPECT_EQ(run({"import", "vector", "x", "--precedence", "high"}, root()).code, 2);
  EXPECT_EQ(run({"import", "vector", "x", "--escapes"}, root()).code, 2);
}

TEST_F(ImportE2e, WritesTheLayersAndStatusListsThemAsAdded) {
  // Run from a subdirectory: the source is relative to it, the layer lands under the root.
  fs::create_directories(root() / "layers");
  RunResult r = run({"import", "telegraf", "../../src/cpu.conf", "--precedence", "-5"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))\n");
  const std::string written = get(root() / "layers" / "imported" / "cpu.toml");
  EXPECT_NE(written.find("precedence = -5"), std::string::npos) << written;

  r = run({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r3\nA layers/imported/cpu.toml\n");

  // The same import again replaces the file with the same text.
  r = run({"import", "-o", "json", "telegraf", "../../src/cpu.conf", "--precedence", "-5"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"items\": [\n    {\n      \"files\": [],\n      \"instances\": [\n        \"inputs.cpu\"\n      ],\n"
            "      \"path\": \"layers/imported/cpu.toml\",\n      \"secrets\": [],\n      \"source\": \"cpu.conf\",\n"
            "      \"warnings\": []\n    }\n  ]\n}\n");
  EXPECT_EQ(get(root() / "layers" / "imported" / "cpu.toml"), written);
  EXPECT_TRUE(targets().empty());
}

TEST_F(ImportE2e, SideBySideWarningsAndLocalFilesNeverWritten) {
  put(dir_.path() / "local" / "cpu.conf", "[[inputs.cpu]]\n");
  RunResult r = run({"import", "telegraf", src().string(), "--local", "local"}, dir_.path() / "wc");
  EXPECT_EQ(r.code, 1);  // "local" is relative to the working directory, the root: missing
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported"));
  r = run({"import", "telegraf", src().string(), "--local", "../local"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))\n"
            "  warning: inputs.cpu: inputs.cpu is also in the local directory (cpu.conf); side by side, Telegraf "
            "runs both\n"
            "mem.conf \u2192 layers/imported/mem.toml (1 instance(s))\n");
  // Only the two imported layers and the pulled one are in the working copy.
  r = run({"status"}, root());
  EXPECT_EQ(r.out, "base r3\nA layers/imported/cpu.toml\nA layers/imported/mem.toml\n");
  // The local configuration is read for its plugins only: what the loader would refuse in a
  // layer made of it (an empty tag key) changes nothing.
  put(dir_.path() / "local" / "cpu.conf", "[global_tags]\n\"\" = \"v\"\n[[inputs.cpu]]\n");
  const std::string before = r.out;
  r = run({"import", "telegraf", src().string(), "--local", "../local"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("inputs.cpu is also in the local directory (cpu.conf)"), std::string::npos) << r.out;
  EXPECT_EQ(run({"status"}, root()).out, before);
}

TEST_F(ImportE2e, RefusesToReplaceLocalChanges) {
  // A pulled layer edited locally, at the path the import would write.
  hv::cmd::write_checkout(root(), {{"layers/base.toml", kBaseLayer}, {"layers/imported/cpu.toml", kBaseLayer}}, 4);
  std::string edited = kBaseLayer;
  edited.replace(edited.find("precedence = 10"), 15, "precedence = 20");
  put(root() / "layers" / "imported" / "cpu.toml", edited);

  RunResult r = run({"import", "telegraf", src().string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the import would replace local changes to layers/imported/cpu.toml; restore or remove it first\n");
  // Nothing was written: neither the edited file nor the other layer.
  EXPECT_EQ(get(root() / "layers" / "imported" / "cpu.toml"), edited);
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported" / "mem.toml"));

  // Once removed, the import goes through.
  fs::remove(root() / "layers" / "imported" / "cpu.toml");
  r = run({"import", "telegraf", src().string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))\n"
            "mem.conf \u2192 layers/imported/mem.toml (1 instance(s))\n");
}

TEST_F(ImportE2e, AnImportReplacesItsOwnOutputButNotAHandEditedFile) {
  RunResult r = run({"import", "telegraf", src().string()}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path cpu = root() / "layers" / "imported" / "cpu.toml";
  const fs::path mem = root() / "layers" / "imported" / "mem.toml";

  // The same files again with another owner, precedence and selector: the import's own
  // output is replaced without a question.
  r = run({"import", "telegraf", src().string(), "--owner", "ops", "--precedence", "7", "--selector", "role=web"},
          root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))\n"
            "mem.conf \u2192 layers/imported/mem.toml (1 instance(s))\n");
  const std::string by_ops = get(cpu);
  EXPECT_NE(by_ops.find("owner = \"ops\""), std::string::npos) << by_ops;
  EXPECT_NE(by_ops.find("precedence = 7"), std::string::npos) << by_ops;
  EXPECT_NE(get(mem).find("owner = \"ops\""), std::string::npos);

  // Edited by hand since: the user's work, protected as any local change.
  const std::string edited = by_ops + "# keep this\n";
  put(cpu, edited);
  const std::string mem_before = get(mem);
  r = run({"import", "telegraf", src().string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the import would replace local changes to layers/imported/cpu.toml; restore or remove it first\n");
  EXPECT_EQ(get(cpu), edited);
  EXPECT_EQ(get(mem), mem_before);

  // Put back as the import wrote it, it is the import's own again.
  put(cpu, by_ops);
  r = run({"import", "telegraf", src().string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(get(cpu).find("owner = \"admins\""), std::string::npos);
  EXPECT_TRUE(targets().empty());
}

// A rebase moves the working copy to a new base and keeps the record of what imports wrote:
// the import's own layers stay its own, and the next import replaces them.
TEST_F(ImportE2e, ARebaseKeepsTheImportsOwnLayersItsOwn) {
  RunResult r = run({"import", "telegraf", src().string()}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  std::string base_at_4 = kBaseLayer;
  base_at_4.replace(base_at_4.find("precedence = 10"), 15, "precedence = 20");
  serve_revision(4, {{"layers/base.toml", base_at_4}});
  r = run({"rebase"}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rebased:       r3 \u2192 r4\nfiles updated: 1\n");
  EXPECT_EQ(get(root() / "layers" / "base.toml"), base_at_4);

  r = run({"import", "telegraf", src().string(), "--owner", "ops"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))\n"
            "mem.conf \u2192 layers/imported/mem.toml (1 instance(s))\n");
  EXPECT_NE(get(root() / "layers" / "imported" / "cpu.toml").find("owner = \"ops\""), std::string::npos);
}

TEST_F(ImportE2e, AFifoWhereAFileGoesIsRefusedWithNothingWritten) {
  const fs::path fifo = root() / "layers" / "imported" / "mem.toml";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading, so that a program that did write into it could not block there:
  // the test then fails instead of waiting for ever.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const RunResult r = run({"import", "telegraf", src().string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the import would replace layers/imported/mem.toml, which is a FIFO, not a regular file; remove it "
            "first\n");
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  // Nothing written, not even the layer that comes before it.
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported" / "cpu.toml"));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ImportE2e, ALayerTooLargeToLoadIsNotWritten) {
  const fs::path big = dir_.path() / "big";
  put(big / "a.conf", "[[inputs.cpu]]\n");
  // One command line of 1.5 MB, within what the import reads.
  put(big / "b.conf", "[[inputs.exec]]\ncommands = [\"" + std::string(1500000, 'x') + "\"]\n");
  const RunResult r = run({"import", "telegraf", big.string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const std::string head = "error: layers/imported/b.toml: 1,5";
  // The way on, as for a layer over the key limit.
  const std::string tail =
      " bytes, more than the 1 MiB a spec file may hold; split the configuration into several *.conf files in one "
      "folder and import the folder (halvornctl import telegraf FOLDER), which makes a layer of each file\n";
  EXPECT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail) &&
              r.err.size() == head.size() + std::string("00,123").size() + tail.size())
      << r.err;
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported"));
  // An importer whose folder makes one layer names its own way on: each file on its own.
  const std::string large = std::string(200000, 'x');
  put(big / "alloy" / "big.alloy",
      "prometheus.exporter.unix \"x\" {\n  include_exporter_metrics = true\n}\n" + [&] {
        std::string blocks;
        for (int i = 0; i < 6; ++i) {
          blocks += "local.file \"f" + std::to_string(i) + "\" {\n  filename = \"" + large + "\"\n}\n";
        }
        return blocks;
      }());
  put(big / "beats" / "filebeat.yml", "filebeat.inputs:\n  - type: tcp\n    id: in\n    fields:\n" + [&] {
    std::string fields;
    for (int i = 0; i < 6; ++i) fields += "      f" + std::to_string(i) + ": " + large + "\n";
    return fields;
  }());
  for (const auto& [agent, path, files] : {std::tuple{"alloy", big / "alloy", ".alloy"},
                                           std::tuple{"filebeat", big / "beats" / "filebeat.yml", ".yml"}}) {
    const RunResult one = run({"import", agent, path.string()}, root());
    EXPECT_EQ(one.code, 1);
    EXPECT_TRUE(one.err.ends_with(" bytes, more than the 1 MiB a spec file may hold; split the configuration into "
                                  "several " + std::string(files) + " files and import each on its own (halvornctl "
                                  "import " + agent + " FILE), which makes a layer of each file\n"))
        << one.err.substr(0, 300);
  }
}

// A layer the loader would refuse for one of its values is not written either: the error
// names the file and the value. Nor is a layer it reads but finds fault with: the import
// stops, naming the file and the place, and `status` stays as it was.
TEST_F(ImportE2e, ALayerWithAValueOverTheLoadersLimitIsNotWritten) {
  const fs::path big = dir_.path() / "big";
  put(big / "a.conf", "[[inputs.cpu]]\n");
  put(big / "b.conf", "[[inputs.exec]]\ncommands = [\"" + std::string(300000, 'x') + "\"]\n");
  RunResult r = run({"import", "telegraf", big.string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: layers/imported/b.toml: spec.instances.\"inputs.exec\".options.commands[0]: a string of 300,000 "
            "bytes, more than the 256 KiB a spec file may hold\n");
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported"));
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"import", "telegraf", (src() / "cpu.conf").string(), "--prefix", "imported"},
       "error: imported/cpu.toml would not load: a Layer must live under layers/\n"},
      {{"import", "telegraf", (big / "tags.conf").string()},
       "error: layers/imported/tags.toml would not load: spec.tags: empty tag key\n"},
      {{"import", "telegraf", (src() / "cpu.conf").string(), "--owner", ""},
       "error: layers/imported/cpu.toml would not load: metadata.owner: owner \"\" is not a team slug\n"},
  };
  put(big / "tags.conf", "[global_tags]\n\"\" = \"v\"\n[[inputs.cpu]]\n");
  for (const auto& c : refused) {
    r = run(c.args, root());
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");
    EXPECT_FALSE(fs::exists(root() / "imported"));
  }
}

// A file at a path the loader refuses outright would be invisible to status and never be
// submitted: such a path, from --prefix or made by the import (a second layer of the same
// name), is refused before anything is written, secrets included.
TEST_F(ImportE2e, APathTheLoaderRefusesIsNotWritten) {
  put(src() / "fb" / "filebeat.yml",
      "output.elasticsearch: {hosts: [es], password: pw}\nfilebeat.inputs: [{type: tcp, id: in}]\n");
  put(src() / "twice" / "cpu.conf", "[[inputs.cpu]]\n");
  put(src() / "twice" / "telegraf.d" / "cpu.conf", "[[inputs.cpu]]\n");
  // The first layer's path is the longest the loader takes; the second's, cpu-2.toml, is not.
  const std::string at_limit = "layers/" + std::string(1024 - 16, 'p');
  const std::string refused = "error: the import would write ";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"import", "telegraf", src().string(), "--prefix", "layers/.hidden"},
       refused + "\"layers/.hidden/cpu.toml\", which is not a valid spec path: the segment \".hidden\" begins "
                 "with \".\"\n"},
      {{"import", "telegraf", src().string(), "--prefix", "layers/" + std::string(1020, 'p')},
       refused + "\"layers/" + std::string(1020, 'p') + "/cpu.toml\", which is not a valid spec path: 1036 bytes, "
                 "more than 1024\n"},
      {{"import", "telegraf", src().string(), "--prefix", ""},
       refused + "\"/cpu.toml\", which is not a valid spec path: it begins with \"/\"\n"},
      {{"import", "filebeat", (src() / "fb").string(), "--prefix", "../out"},
       refused + "\"../out/fb.toml\", which is not a valid spec path: the segment \"..\" begins with \".\"\n"},
      {{"import", "telegraf", (src() / "twice").string(), "--prefix", at_limit},
       refused + "\"" + at_limit + "/cpu-2.toml\", which is not a valid spec path: 1026 bytes, more than 1024\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = run(c.args, root());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_FALSE(fs::exists(root() / "secrets"));
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");
  std::vector<fs::path> layers;
  for (const auto& entry : fs::directory_iterator(root() / "layers")) layers.push_back(entry.path().filename());
  EXPECT_EQ(layers, std::vector<fs::path>{"base.toml"});
}

// Credentials in request headers, at any depth of a Logstash plugin's options, are warned;
// a Filebeat httpjson transform that sets the Authorization header becomes a Secret.
// The agent runs every event log entry: two of one channel, each with its own event ids, are
// both imported, the second numbered (a layer that would not load would be warned about).
TEST_F(ImportE2e, WinlogbeatEntriesOfOneChannelAreAllImported) {
  put(src() / "wlb" / "winlogbeat.yml",
      "winlogbeat.event_logs:\n"
      "  - name: Security\n    event_id: 4624, 4625\n"
      "  - name: Security\n    event_id: 4720-4738\n");
  RunResult r = run({"import", "winlogbeat", (src() / "wlb" / "winlogbeat.yml").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "winlogbeat.yml \u2192 layers/imported/winlogbeat.toml (2 instance(s))\n"
            "  warning: winlogbeat.yml: no output imported; attach a route to the layer\n"
            "  warning: winlogbeat.yml: input 2 would be inputs.security like input 1 of winlogbeat.yml; both "
            "are kept, this one as inputs.security-2\n");
  const std::string layer = get(root() / "layers" / "imported" / "winlogbeat.toml");
  EXPECT_NE(layer.find("event_id = \"4624, 4625\""), std::string::npos) << layer;
  EXPECT_NE(layer.find("event_id = \"4720-4738\""), std::string::npos) << layer;
  EXPECT_NE(layer.find("id = \"winlog-security-2\""), std::string::npos) << layer;
}

TEST_F(ImportE2e, CredentialsInRequestHeadersAreWarnedOrMoved) {
  put(src() / "ls" / "p.conf",
      "input { http_poller { urls => { api => { url => \"https://api.example.com\"\n"
      "  headers => { Authorization => \"Basic dTpw\" } } } } }\n"
      "filter { mutate { rename => { \"password\" => \"pw\" } } }\n"
      "output { http { url => \"https://x.example.com\" http_method => \"post\"\n"
      "  headers => { \"Authorization\" => \"Bearer ls-token\" } } }\n");
  RunResult r = run({"import", "logstash", (src() / "ls").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "p.conf \u2192 layers/imported/p.toml (3 instance(s))\n"
            "  warning: p.conf: input.http_poller.http_poller.urls.api.headers.Authorization holds a credential in "
            "clear; keep it in a secret instead\n"
            "  warning: p.conf: output.http.http.headers.Authorization holds a credential in clear; keep it in a "
            "secret instead\n");

  put(src() / "fb" / "filebeat.yml",
      "filebeat.inputs:\n"
      "  - type: httpjson\n"
      "    id: api\n"
      "    request.url: https://api.example.com/events\n"
      "    request.transforms:\n"
      "      - set:\n"
      "          target: header.Authorization\n"
      "          value: \"Bearer fb-token\"\n"
      "    auth.basic: {user: reader, password: fb-pass}\n");
  r = run({"import", "filebeat", (src() / "fb").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string s1 = "imported_filebeat_api_auth_basic_password";
  const std::string s2 = "imported_filebeat_api_request_transforms_set_header_authorization";
  EXPECT_EQ(r.out,
            "filebeat.yml \u2192 layers/imported/fb.toml (1 instance(s))\n"
            "  + secrets/" + s1 + ".toml\n"
            "  + secrets/" + s2 + ".toml\n"
            "  warning: filebeat.yml: no output imported; attach a route to the layer\n"
            "  warning: filebeat.yml: input api: auth.basic.password (a value in the file) is now Secret " + s1 +
            ": set its value\n"
            "  warning: filebeat.yml: input api: request.transforms[0].set.value (a value in the file) is now "
            "Secret " + s2 + ": set its value\n");
  const std::string layer = get(root() / "layers" / "imported" / "fb.toml");
  EXPECT_EQ(layer.find("fb-token"), std::string::npos) << layer;
  EXPECT_EQ(layer.find("fb-pass"), std::string::npos) << layer;
  EXPECT_NE(layer.find("value = { secretRef = \"" + s2 + "\" }"), std::string::npos) << layer;
  EXPECT_EQ(get(root() / "secrets" / (s2 + ".toml")).find("fb-token"), std::string::npos);

  r = run({"status"}, root());
  EXPECT_EQ(r.out, "base r3\nA layers/imported/fb.toml\nA layers/imported/p.toml\nA secrets/" + s1 +
                       ".toml\nA secrets/" + s2 + ".toml\n");
}

// The agents' documented credential options and connection strings are warned (Telegraf) or
// moved into Secrets (Filebeat); a public key id, a cursor template the input fills from each
// answer and a user's own event field stay as they are, so the imported input still pages.
TEST_F(ImportE2e, DocumentedCredentialsAreFoundAndOrdinarySettingsKept) {
  put(src() / "tg" / "t.conf",
      "[[outputs.cloudwatch]]\nregion = \"us-east-1\"\naccess_key = \"AKIDPUBLIC\"\nsecret_key = \"tg-secret\"\n"
      "[[inputs.postgresql]]\naddress = \"host=db user=telegraf password=tg-pw sslmode=disable\"\n");
  RunResult r = run({"import", "telegraf", (src() / "tg" / "t.conf").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "t.conf \u2192 layers/imported/t.toml (2 instance(s))\n"
            "  warning: t.conf: inputs.postgresql.address holds a credential in clear; keep it in a secret instead\n"
            "  warning: t.conf: outputs.cloudwatch.secret_key holds a credential in clear; keep it in a secret "
            "instead\n");

  put(src() / "fb" / "filebeat.yml",
      "filebeat.inputs:\n"
      "  - type: httpjson\n"
      "    id: api\n"
      "    request.url: https://api.example.com/events\n"
      "    cursor:\n"
      "      next_page_token:\n"
      "        value: '[[.last_response.body.next_page_token]]'\n"
      "    request.transforms:\n"
      "      - set: {target: url.params.page_token, value: '[[.cursor.next_page_token]]'}\n"
      "      - set: {target: url.params.api_key, value: fb-key}\n"
      "    fields: {csrf_token: fb-field}\n"
      "  - type: azure-eventhub\n"
      "    id: hub\n"
      "    eventhub: insights\n"
      "    connection_string: \"Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;"
      "SharedAccessKey=fb-sak\"\n"
      "    storage_account: acc\n"
      "    storage_account_key: fb-sak2\n");
  r = run({"import", "filebeat", (src() / "fb").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string s1 = "imported_filebeat_api_request_transforms_set_url_params_api_key";
  const std::string s2 = "imported_filebeat_hub_connection_string";
  const std::string s3 = "imported_filebeat_hub_storage_account_key";
  EXPECT_EQ(r.out,
            "filebeat.yml \u2192 layers/imported/fb.toml (2 instance(s))\n"
            "  + secrets/" + s1 + ".toml\n"
            "  + secrets/" + s2 + ".toml\n"
            "  + secrets/" + s3 + ".toml\n"
            "  warning: filebeat.yml: no output imported; attach a route to the layer\n"
            "  warning: filebeat.yml: input api: request.transforms[1].set.value (a value in the file) is now "
            "Secret " + s1 + ": set its value\n"
            "  warning: filebeat.yml: input hub: connection_string (a value in the file) is now Secret " + s2 +
            ": set its value\n"
            "  warning: filebeat.yml: input hub: storage_account_key (a value in the file) is now Secret " + s3 +
            ": set its value\n");
  const std::string layer = get(root() / "layers" / "imported" / "fb.toml");
  for (const char* secret : {"fb-key", "fb-sak", "fb-sak2"}) EXPECT_EQ(layer.find(secret), std::string::npos) << layer;
  for (const char* kept : {"value = \"[[.last_response.body.next_page_token]]\"", "value = \"[[.cursor.next_page_token]]\"",
                           "csrf_token = \"fb-field\""}) {
    EXPECT_NE(layer.find(kept), std::string::npos) << kept << "\n" << layer;
  }
}

TEST_F(ImportE2e, HieraWarningsOfNoFileFollowTheFirstFilesOwn) {
  const fs::path h = dir_.path() / "puppet";
  put(h / "hiera.yaml",
      "version: 5\nhierarchy:\n  - name: nodes\n    path: \"nodes/%{trusted.certname}.yaml\"\n"
      "  - name: common\n    path: common.yaml\n");
  put(h / "data" / "nodes" / "web1.yaml", "telegraf::inputs: {cpu: {}}\ntelegraf::foo: 1\n");
  put(h / "data" / "common.yaml", "telegraf::inputs: {mem: {}}\n");
  RunResult r = run({"import", "hiera", "../puppet", "--fact", " trusted.certname = host.name ", "--fact", "x=y"},
                    root());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string own = "  warning: telegraf::foo is not a Telegraf setting the import knows; not imported\n";
  const std::string further = "  warning: telegraf::inputs is set at 2 levels";
  const auto first_line_end = r.out.find('\n');
  EXPECT_EQ(r.out.find(own), first_line_end + 1) << r.out;
  EXPECT_EQ(r.out.find(further), first_line_end + 1 + own.size()) << r.out;
  EXPECT_EQ(r.out.find(further, first_line_end + 1 + own.size() + 1), std::string::npos) << r.out;
}

// ---- The source as typed

// Every importer run from a subdirectory of the working copy with a relative source: the
// summary line and the layer's description name the source as typed or by its place in the
// folder given, never by the absolute path the file was read from.
TEST_F(ImportE2e, TheSourceIsNamedAsTypedNeverByAnAbsolutePath) {
  const fs::path conf = dir_.path() / "conf";
  put(conf / "t" / "cpu.conf", "[[inputs.cpu]]\n");
  put(conf / "v" / "vector.yaml", "sources: {in: {type: stdin}}\n");
  put(conf / "l" / "main.conf", "filter { grok { } }\n");
  put(conf / "a" / "main.alloy", "prometheus.scrape \"x\" { }\n");
  put(conf / "f" / "filebeat.yml", "filebeat.inputs: [{type: tcp, id: in}]\n");
  put(conf / "h" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(conf / "h" / "data" / "common.yaml", "telegraf::inputs: {mem: {}}\n");
  fs::create_directories(root() / "layers");
  const struct {
    std::vector<std::string> args;
    std::string line;  // the summary line
    std::string layer;
  } cases[] = {
      {{"import", "telegraf", "../../conf/t/cpu.conf"}, "cpu.conf \u2192 layers/imported/cpu.toml (1 instance(s))",
       "layers/imported/cpu.toml"},
      {{"import", "vector", "../../conf/v/vector.yaml"},
       "vector.yaml \u2192 layers/imported/vector.toml (1 instance(s))", "layers/imported/vector.toml"},
      {{"import", "logstash", "../../conf/l"}, "main.conf \u2192 layers/imported/main.toml (1 instance(s))",
       "layers/imported/main.toml"},
      {{"import", "alloy", "../../conf/a/main.alloy", "--prefix", "layers/alloy"},
       "../../conf/a/main.alloy \u2192 layers/alloy/main.toml (1 instance(s))", "layers/alloy/main.toml"},
      {{"import", "filebeat", "../../conf/f"}, "filebeat.yml \u2192 layers/imported/f.toml (1 instance(s))",
       "layers/imported/f.toml"},
      {{"import", "hiera", "../../conf/h"},
       "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))", "layers/hiera/common/common.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = run(c.args, root() / "layers");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.line + "\n");  // warnings may follow
    const std::string written = get(root() / c.layer);
    const std::string source = c.line.substr(0, c.line.find(" \u2192 "));
    EXPECT_NE(written.find("description = \"Imported from " + source + "\""), std::string::npos) << written;
    EXPECT_EQ(written.find(dir_.path().string()), std::string::npos) << written;
  }
}

}  // namespace
