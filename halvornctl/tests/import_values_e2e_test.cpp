// `import` run as the built program: values read as the agent reads them (YAML 1.1 numbers,
// numbers that are not finite, Hiera's interpolation) and paths in messages named as typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;

class ImportValuesE2e : public hv::test::WorkingCopyE2e {
 protected:
  using PlatformE2e::run;

  void SetUp() override { write_working_copy(root()); }
  fs::path conf() const { return dir_.path() / "conf"; }
  // The program run in the working copy's layers folder, where ../../conf is conf().
  RunResult run_in_layers(const std::vector<std::string>& args) { return run(args, root() / "layers"); }
};

TEST_F(ImportValuesE2e, Yaml11NumbersAndNumbersThatAreNotFinite) {
  // Hiera data as Puppet reads it (base 60 among others), a filebeat.yml as the Beats read it.
  put(conf() / "h" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(conf() / "h" / "data" / "common.yaml",
      "telegraf::inputs:\n  file: {files: [a], mode: 0644, size: 1_000, every: 1:30, mask: 0x1F, rate: .inf}\n");
  put(conf() / "f" / "filebeat.yml",
      "filebeat.inputs:\n  - {type: tcp, id: in, mode: 0644, size: 1_000, every: 1:30, mask: 0x1F, rate: .nan}\n");

  RunResult r = run_in_layers({"import", "hiera", "../../conf/h"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))\n"
            "  warning: data/common.yaml: telegraf::inputs.file.rate is inf or nan, which a layer cannot hold; not "
            "imported\n");
  const std::string hiera = get(root() / "layers" / "hiera" / "common" / "common.toml");
  for (const char* line : {"every = 5400\n", "mask = 31\n", "mode = 420\n", "size = 1000\n"}) {
    EXPECT_NE(hiera.find(line), std::string::npos) << line << hiera;
  }
  EXPECT_EQ(hiera.find("rate"), std::string::npos) << hiera;

  r = run_in_layers({"import", "filebeat", "../../conf/f/filebeat.yml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  warning: filebeat.yml: filebeat.inputs[0].rate is inf or nan, which a layer cannot hold; "
                       "not imported\n"),
            std::string::npos)
      << r.out;
  const std::string beats = get(root() / "layers" / "imported" / "filebeat.toml");
  for (const char* line : {"every = \"1:30\"\n", "mask = 31\n", "mode = 420\n", "size = 1000\n"}) {
    EXPECT_NE(beats.find(line), std::string::npos) << line << beats;
  }
  EXPECT_EQ(beats.find("rate"), std::string::npos) << beats;
}

TEST_F(ImportValuesE2e, NumbersALayerCannotHoldAreDroppedAndTheRestImported) {
  // An unsigned 64-bit integer as the Beats read it, a number past 64 bits in Hiera data and a
  // float past the doubles' range in Alloy: one option dropped each, with the file and key.
  put(conf() / "f" / "filebeat.yml",
      "filebeat.inputs:\n  - {type: tcp, id: in, host: h, max_message_size: 18446744073709551615}\n");
  put(conf() / "h" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(conf() / "h" / "data" / "common.yaml", "telegraf::inputs:\n  cpu: {percpu: true, limit: 18446744073709551616}\n");
  put(conf() / "a" / "main.alloy", "prometheus.scrape \"x\" {\n  job_name = \"j\"\n  sample_limit = 1e400\n}\n");
  const std::string tail = ", which a layer cannot hold; not imported\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string layer;
    std::string kept;
  } cases[] = {
      {{"import", "filebeat", "../../conf/f/filebeat.yml"},
       "  warning: filebeat.yml: filebeat.inputs[0].max_message_size is 18446744073709551615" + tail,
       "imported/filebeat.toml", "host = \"h\"\n"},
      {{"import", "hiera", "../../conf/h"},
       "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))\n"
       "  warning: data/common.yaml: telegraf::inputs.cpu.limit is 18446744073709551616" + tail,
       "hiera/common/common.toml", "percpu = true\n"},
      {{"import", "alloy", "../../conf/a/main.alloy"},
       "../../conf/a/main.alloy \u2192 layers/imported/main.toml (1 instance(s))\n"
       "  warning: ../../conf/a/main.alloy: prometheus.scrape.x.sample_limit is 1e400" + tail,
       "imported/main.toml", "job_name = \"j\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = run_in_layers(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    const std::string layer = get(root() / "layers" / c.layer);
    EXPECT_NE(layer.find(c.kept), std::string::npos) << layer;
  }
}

// A configuration over the keys one layer may hold is refused with their count and the way
// on: where the importer makes a layer of each file of a folder, the same configuration split
// into files there is imported; where it makes one layer of a folder (Alloy, the Beats), each
// file imported on its own is.
TEST_F(ImportValuesE2e, AConfigurationOverTheKeyLimitIsRefusedWithTheWayOn) {
  const auto options = [](std::size_t from, std::size_t to, const char* form) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, form, i, i);
      out += line;
    }
    return out;
  };
  const struct {
    const char* agent;
    const char* one;  // the file holding everything, then the two halves
    std::string head, form, tail;
    const char* first;
    const char* second;
    bool folder;  // the halves are imported as one folder, else one by one
  } cases[] = {
      {"telegraf", "telegraf.conf", "[[inputs.exec]]\n", "k%zu = %zu\n", "", "a.conf", "b.conf", true},
      {"vector", "vector.toml", "[sources.s]\ntype = \"file\"\n", "k%zu = %zu\n", "", "a.toml", "b.toml", true},
      {"logstash", "pipeline.conf", "input { generator { ", "k%zu => %zu ", "} }\n", "a.conf", "b.conf", true},
      {"alloy", "main.alloy", "prometheus.exporter.unix \"x\" {\n", "  k%zu = %zu\n", "}\n", "a.alloy", "b.alloy",
       false},
      {"filebeat", "filebeat.yml", "filebeat.inputs:\n  - type: tcp\n    id: in\n", "    k%zu: %zu\n", "", "a.yml",
       "b.yml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const fs::path whole = conf() / c.agent / "whole";
    const fs::path split = conf() / c.agent / "split";
    put(whole / c.one, c.head + options(0, 10'500, c.form.c_str()) + c.tail);
    put(split / c.first, c.head + options(0, 5'250, c.form.c_str()) + c.tail);
    put(split / c.second, c.head + options(5'250, 10'500, c.form.c_str()) + c.tail);

    RunResult r = run_in_layers({"import", c.agent, (whole / c.one).string()});
    EXPECT_EQ(r.code, 1);
    const std::string way = " keys, more than the 10,000 a spec file may hold; split the configuration into several ";
    EXPECT_EQ(r.err.rfind("error: layers/imported/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": 10,5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(way), std::string::npos) << r.err;
    const std::string command = " (halvornctl import " + std::string(c.agent);
    EXPECT_NE(r.err.find(c.folder ? " in one folder and import the folder" + command + " FOLDER)"
                                  : " and import each on its own" + command + " FILE)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with(", which makes a layer of each file\n")) << r.err;

    if (c.folder) {
      r = run_in_layers({"import", c.agent, split.string()});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("layers/imported/a.toml"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("layers/imported/b.toml"), std::string::npos) << r.out;
    } else {
      for (const char* half : {c.first, c.second}) {
        r = run_in_layers({"import", c.agent, (split / half).string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("layers/imported/" + fs::path(half).stem().string() + ".toml"), std::string::npos)
            << r.out;
      }
    }
  }

  // A Hiera data file is the layer of the hosts its path names: its plugins go to the data
  // file of another level that matches them, and each data file is then a layer of its own.
  const std::string levels =
      "version: 5\nhierarchy:\n  - name: role\n    path: role.yaml\n  - name: common\n    path: common.yaml\n";
  put(conf() / "h" / "hiera.yaml", levels);
  put(conf() / "h" / "data" / "common.yaml", "telegraf::inputs:\n  exec:\n" + options(0, 10'500, "    k%zu: %zu\n"));
  RunResult r = run_in_layers({"import", "hiera", (conf() / "h").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.ends_with(" keys, more than the 10,000 a spec file may hold; move some of its telegraf:: plugins "
                              "into the data file of another level that matches the same hosts, which makes a layer of "
                              "each data file\n"))
      << r.err;
  put(conf() / "h2" / "hiera.yaml", levels);
  put(conf() / "h2" / "data" / "common.yaml", "telegraf::inputs:\n  exec:\n" + options(0, 5'250, "    k%zu: %zu\n"));
  put(conf() / "h2" / "data" / "role.yaml",
      "telegraf::inputs:\n  exec:\n" + options(5'250, 10'500, "    k%zu: %zu\n"));
  r = run_in_layers({"import", "hiera", (conf() / "h2").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("data/role.yaml"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data/common.yaml"), std::string::npos) << r.out;
}

TEST_F(ImportValuesE2e, HieraValuesAreInterpolatedFromTheFilesPath) {
  put(conf() / "h" / "hiera.yaml",
      "version: 5\nhierarchy:\n  - name: nodes\n    path: \"nodes/%{trusted.certname}.yaml\"\n"
      "  - name: common\n    path: common.yaml\n");
  put(conf() / "h" / "data" / "nodes" / "web1.yaml",
      "telegraf::global_tags: {host: \"%{::fqdn}\"}\n"
      "telegraf::outputs:\n  influxdb_v2: {urls: [\"https://%{::trusted.certname}.%{::domain}:8086\"]}\n");
  put(conf() / "h" / "data" / "common.yaml", "telegraf::inputs: {cpu: {}}\n");
  const RunResult r = run_in_layers({"import", "hiera", "../../conf/h"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "data/nodes/web1.yaml \u2192 layers/hiera/nodes/web1.toml (1 instance(s))\n"
            "  warning: data/nodes/web1.yaml: telegraf::outputs.influxdb_v2.urls[0]: %{\u2026} at character 31 is not "
            "a variable of the file's path; kept as written\n"
            "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))\n");
  const std::string node = get(root() / "layers" / "hiera" / "nodes" / "web1.toml");
  EXPECT_NE(node.find("host = \"web1\""), std::string::npos) << node;
  EXPECT_NE(node.find("urls = [\"https://web1.%{::domain}:8086\"]"), std::string::npos) << node;
}

// The messages of the importers name a path the way the user typed it, relative to the
// folder the program runs in, never by the absolute path it was read from.
TEST_F(ImportValuesE2e, PathsInMessagesAreNamedAsTyped) {
  put(conf() / "f" / "filebeat.yml", "filebeat.inputs: [{type: tcp, id: in}]\n");
  put(conf() / "h" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(conf() / "h" / "data" / "common.yaml", "other::key: 1\n");
  put(conf() / "t" / "cpu.conf", "[[inputs.cpu]]\n");
  put(conf() / "bad" / "cpu.conf", "[[inputs.cpu]]\nname = \"\xff\"\n");
  ASSERT_EQ(::symlink("loop.conf", (conf() / "t" / "loop.conf").c_str()), 0);
  fs::create_directories(conf() / "empty");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out_part;  // of standard output, or of standard error when the code is not 0
  } cases[] = {
      {{"import", "hiera", "../../conf/none"}, 1,
       "error: reading ../../conf/none/hiera.yaml: No such file or directory (os error 2)\n"},
      {{"import", "hiera", "../../conf/h"}, 1, "error: no data file of ../../conf/h/hiera.yaml sets telegraf::*\n"},
      {{"import", "winlogbeat", "../../conf/f"}, 1, "error: no winlogbeat config in ../../conf/f\n"},
      {{"import", "filebeat", "../../conf/none"}, 1,
       "error: reading ../../conf/none: No such file or directory (os error 2)\n"},
      {{"import", "telegraf", "../../conf/bad"}, 1, "error: reading ../../conf/bad/cpu.conf: "},
      {{"import", "telegraf", "../../conf/f"}, 1, "error: no *.conf files in ../../conf/f\n"},
      {{"import", "vector", "../../conf/t"}, 1, "error: no Vector config files in ../../conf/t\n"},
      {{"import", "logstash", "../../conf/empty"}, 1, "error: ../../conf/empty: no config files\n"},
      {{"import", "telegraf", "../../conf/t"}, 0,
       "  warning: ../../conf/t/loop.conf: cannot be read (Too many levels of symbolic links (os error 40)); "
       "skipped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const RunResult r = run_in_layers(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string& shown = c.code == 0 ? r.out : r.err;
    EXPECT_NE(shown.find(c.out_part), std::string::npos) << shown;
    EXPECT_EQ(shown.find(dir_.path().string()), std::string::npos) << shown;
  }
}

}  // namespace
