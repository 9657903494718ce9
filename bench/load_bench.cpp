// The spec file loader against the TOML reader alone, on one tree of generated spec
// documents of every kind.
//
//   cmake --build <build-dir> --target hv-spec-load-bench
//   <build-dir>/bin/hv-spec-load-bench [--quick] [documents] [rounds]
//
// Times, over the same texts in the same run, (a) the TOML library parsing every text,
// (b) load_spec_file on every text (path rule, reading with the limits, document reader,
// validator, canonical text) and (c) the same stages with the TOML library alone reading the
// text, without the loader's own reader of the plain forms; prints the best round of each
// (processor time, rounds alternating) and the ratios b / a and b / c. --quick: 200 documents
// and two rounds, to see that the benchmark works (its figures say nothing).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpu_seconds.hpp"
#include "hv/core/toml.hpp"
#include "hv/spec/canonical.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/load_toml.hpp"
#include "hv/spec/validate/validator.hpp"

namespace {

// One generated document, held in memory and never written to disk. The path matters as much as
// the text: load_spec_file receives both, and load_by_library checks the path before it parses.
struct SpecFile {
  std::string path;
  std::string text;
};

// Both bounds of the distribution are inclusive, hence size() - 1; an empty list would wrap that
// to the largest size_t, so items must hold at least one entry. The result is a copy, which lets
// callers pass a braced list that dies with the call.
std::string pick(std::mt19937& rng, const std::vector<std::string>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

// Draws from low to high with both ends possible; low must not exceed high.
int number(std::mt19937& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

// Ends while the [metadata] table is still open, so keys a caller appends before its next table
// header belong to the metadata, as layer() does with description and labels. The arguments go
// between quotes unescaped and so must hold no quotes or backslashes.
std::string header(const std::string& kind, const std::string& name, const std::string& owner) {
  return "apiVersion = \"v1\"\nkind = \"" + kind + "\"\n\n[metadata]\nname = \"" + name +
         "\"\nowner = \"" + owner + "\"\n";
}

// The largest and most varied of the documents: i fixes the name, owner and plugin choice, while
// rng fixes the values and the number of instances. Each draw advances the shared generator, so
// adding or reordering one changes every later document too.
std::string layer(std::mt19937& rng, int i) {
  static const std::vector<std::string> plugins = {"cpu", "mem", "disk", "diskio", "net", "system",
                                                   "processes", "kernel", "swap", "netstat"};
  std::string out = header("Layer", "layer-" + std::to_string(i), "team-" + std::to_string(i % 17));
  out += "description = \"Metrics of the " + pick(rng, {"web", "db", "cache", "queue"}) + " hosts\"\n";
  out += "labels = { tier = \"" + pick(rng, {"frontend", "backend"}) + "\" }\n\n";
  out += "# applied before the site layers\n";
  out += "[spec]\nprecedence = " + std::to_string(number(rng, -100, 100)) + "\n";
  out += "agentKind = \"telegraf\"\n";
  out += "selector = { matchLabels = { role = \"" + pick(rng, {"web", "db", "cache"}) + "\" } }\n";
  out += "tags = { env = \"prod\", dc = \"" + pick(rng, {"ams", "fra", "lon"}) + "\" }\n";
  const int instances = number(rng, 2, 8);
  for (int k = 0; k < instances; ++k) {
    // Neighbouring plugins are taken modulo the ten names, and at most eight are used, so no table
    // header repeats within a document, which TOML would reject. For i = 25 and eight instances
    // the indexes are 5 to 9, then 0 to 2. The inner quotes keep "inputs.cpu" one key instead of
    // two nested tables.
    out += "\n[spec.instances.\"inputs." + plugins[(i + k) % plugins.size()] + "\".options]\n";
    out += "interval = \"" + std::to_string(number(rng, 1, 60)) + "s\"\n";
    out += "name_override = \"m" + std::to_string(k) + "\"  # shown in dashboards\n";
    out += "fielddrop = [\"usage_guest\", \"usage_steal\", \"time_*\"]\n";
    out += "tags = { source = \"layer\", k = \"" + std::to_string(k) + "\" }\n";
    out += "collect_cpu_time = " + std::string(k % 2 ? "true" : "false") + "\n";
  }
  out += "\n[spec.instances.\"outputs.file\"]\noptions = { files = [\"stdout\"], data_format = \"influx\" }\n";
  return out;
}

std::string test_doc(std::mt19937& rng, int i) {
  std::string out = header("Test", "test-" + std::to_string(i), "web-team");
  out += "\n[spec]\ntimeout = \"" + std::to_string(number(rng, 10, 120)) + "s\"\n";
  // A literal multi-line string ('''), so the double quotes of the script need no escapes in the
  // TOML; the newline straight after the opening quotes is not part of the value.
  out += "script = '''\napp.step(\"Open\");\napp.click({ role: \"button\", name: \"Sign in\" });\n"
         "app.fill({ label: \"User\" }, \"alice\");\napp.waitFor({ role: \"heading\" });\n'''\n";
  out += "\n[spec.browser]\nstartUrl = \"https://shop.example.com/" + std::to_string(i) + "\"\n";
  out += "allowHosts = [\"shop.example.com\", \"cdn.example.com\"]\n";
  return out;
}

// The kinds whose documents differ only in their name: path prefix, name prefix, kind, owner
// and the text after the metadata.
struct FixedDoc {
  // path and name are prefixes: generate() appends the document's number to both, so
  // "suites/suite-" becomes "suites/suite-11.toml" with the name "suite-11".
  std::string path, name, kind, owner, body;
};

// The keys are the remainders n % 20 that generate() sends here, so the map and that case list
// must change together: at() throws for a slot without an entry. The map is built on the first
// call and lives until exit, which keeps the returned reference valid.
const FixedDoc& fixed_doc(std::size_t slot) {
  static const std::map<std::size_t, FixedDoc> docs = {
      {7, {"secrets/s-", "SECRET_", "Secret", "platform",
           "\n[spec]\nminAssurance = \"high\"\ngrant = { matchLabels = { role = \"collector\" } }\n"
           "constraints = { charset = \"printable\", maxLength = 128 }\n"}},
      {9, {"test-modules/m-", "m-", "TestModule", "web-team",
           "\n[spec]\nscript = \"\"\"\nexport function go(app) {\n  app.click({ role: \\\"link\\\", name: \\\"Home\\\" });\n}\n\"\"\"\n"}},
      {11, {"suites/suite-", "suite-", "Suite", "web-team",
            "\n[spec]\ntests = [\"login\", \"search\", \"checkout\"]\nretries = 1\nfailFast = true\n"}},
      {12, {"usage/u-", "u-", "Usage", "workplace",
            "\n[spec]\nselector.matchLabels.role = \"desktop\"\ninterval = \"1h\"\nport = 8080\n"}},
      {13, {"workloads/w-", "w-", "Workload", "platform",
            "\n[spec]\nconnector = \"prod-cluster/monitoring\"\nagentKind = \"vector\"\nversion = \"0.38.0\"\nreplicas = 2\n"}},
      {14, {"policies/rollout/p-", "p-", "RolloutPolicy", "platform",
            "\n[spec]\nappliesTo = { agentKinds = [\"telegraf\"] }\n"
            "[[spec.stages]]\nname = \"canary\"\nselector = { matchLabels = { canary = \"true\" } }\nbakeTime = \"1h\"\n"
            "[[spec.stages]]\nname = \"rest\"\nselector = {}\n"}},
      {15, {"placements/pl-", "pl-", "Placement", "platform",
            "\n[spec]\namong = { matchLabels = { role = \"db\" } }\ncount = 2\nlabel = { leader = \"true\" }\n"}},
      {16, {"templates/t-", "t-", "Template", "platform",
            "\n[spec]\nagentKind = \"telegraf\"\n[spec.params.hosts]\ntype = \"list\"\n"
            "[spec.instances.\"inputs.ping\"]\nforEach = { param = \"hosts\" }\noptions = { urls = [{ each = true }] }\n"}},
      {17, {"pipelines/pi-", "pi-", "Pipeline", "platform",
            "\n[spec]\nlayer = \"central\"\n[spec.inputs.remote]\nsource = \"sources.prometheus_remote_write.remote\"\n"
            "profile = \"prometheus-remote-write\"\nurl = \"https://metrics.example.com/write\"\n"
            "username = \"sender\"\npassword = { secretRef = \"REMOTE_PASSWORD\" }\n"
            "senders = { matchLabels = { role = \"web\" } }\n"}},
      {18, {"attachments/a-", "a-", "Attachment", "web-team",
            "\n[spec]\npipeline = \"metrics\"\ninput = \"remote\"\nselector = { matchLabels = { role = \"web\" } }\n"}},
  };
  return docs.at(slot);
}

// The fixed seed makes runs of one build with the same count measure the same texts. Each pass
// adds exactly one file, so n is also the file's index, and the number in its name keeps paths
// distinct.
std::vector<SpecFile> generate(std::size_t count) {
  std::mt19937 rng(7);
  std::vector<SpecFile> files;
  files.reserve(count);
  for (std::size_t n = 0; files.size() < count; ++n) {
    const int i = static_cast<int>(n);
    const std::string id = std::to_string(i);
    // A cycle of 20 sets the mix: six layers and one each of fourteen other kinds. 200 documents
    // thus give 60 layers and 10 of each other kind.
    switch (n % 20) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        files.push_back({"layers/gen/layer-" + id + ".toml", layer(rng, i)});
        break;
      case 6:
        files.push_back({"routes/route-" + id + ".toml",
                         header("Route", "route-" + id, "platform") +
                             "\n[spec]\nagentKind = \"telegraf\"\n[spec.output]\nplugin = \"outputs.influxdb_v2\"\n"
                             "options.urls = [\"https://metrics.example.com\"]\noptions.bucket = \"b" + id + "\"\n"});
        break;
      case 8:
        files.push_back({"tests/test-" + id + ".toml", test_doc(rng, i)});
        break;
      case 10:
        files.push_back({"monitors/mon-" + id + ".toml",
                         header("Monitor", "mon-" + id, "web-team") +
                             "\n[spec]\ntest = \"test-" + id + "\"\ninterval = \"" +
                             std::to_string(number(rng, 1, 30)) + "m\"\nselector = { matchLabels = { role = \"synthetic-runner\" } }\n"});
        break;
      case 7: case 9: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: {
        const FixedDoc& d = fixed_doc(n % 20);
        files.push_back({d.path + id + ".toml", header(d.kind, d.name + id, d.owner) + d.body});
        break;
      }
      // Reached only by remainder 19, the one value no case names.
      default:
        files.push_back({"environments/e-" + id + ".toml",
                         header("Environment", "e-" + id, "web-team") +
                             "\n[spec]\nvalues = { baseUrl = \"https://staging.example.com\", user = \"u" + id + "\" }\n"});
        break;
    }
  }
  return files;
}

// load_spec_file's stages for a valid document, the TOML library reading the text: the size of
// the canonical text.
std::size_t load_by_library(const SpecFile& f) {
  // A refused path or a validator finding yields 0 and skips the remaining stages, making that
  // document cheaper to time. main gets here only after load_spec_file has accepted every
  // document.
  if (!hv::spec::is_valid_spec_path(f.path)) return 0;
  const hv::spec::SpecDocument document = hv::spec::read_spec_document(hv::spec::parse_spec_toml_by_library(f.text));
  if (!hv::spec::validate_spec_object(f.path, document.metadata, document.spec).empty()) return 0;
  return hv::spec::canonical_spec_text(document, f.text).size();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  // Dropping the flag moves the positional arguments back to places 1 and 2. It is recognised only
  // as the first argument, and explicit numbers still override its defaults: "--quick 500" means
  // 500 documents and two rounds.
  if (quick) {
    --argc;
    ++argv;
  }
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : quick ? 200 : 12000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : quick ? 2 : 7;
  const std::vector<SpecFile> files = generate(count);
  std::size_t bytes = 0;
  for (const SpecFile& f : files) bytes += f.text.size();

  // An untimed pass over all documents, needed because the timed loop dereferences loaded without
  // checking it. Only the first five failures are printed, but all are counted.
  std::size_t failures = 0;
  for (const SpecFile& f : files) {
    const hv::spec::LoadSpecResult r = hv::spec::load_spec_file(f.path, f.text);
    if (!r.ok()) {
      if (failures++ < 5) {
        std::fprintf(stderr, "%s: %s\n", f.path.c_str(), r.diagnostics.front().message.c_str());
      }
    }
  }
  if (failures) {
    std::fprintf(stderr, "%zu of %zu documents do not load\n", failures, files.size());
    return 1;
  }

  // Start values above any plausible time in seconds, so the first round replaces them.
  double parse_best = 1e9;
  double load_best = 1e9;
  double library_best = 1e9;
  std::size_t sink = 0;
  // Each round runs all three in turn, so a slow spell of the machine tends to touch each of them.
  // The minimum is kept because disturbances mostly add time.
  for (int round = 0; round < rounds; ++round) {
    parse_best = std::min(parse_best, hv_bench::cpu_seconds([&] {
      for (const SpecFile& f : files) sink += toml::parse(f.text).size();
    }));
    load_best = std::min(load_best, hv_bench::cpu_seconds([&] {
      for (const SpecFile& f : files) sink += hv::spec::load_spec_file(f.path, f.text).loaded->canonical.size();
    }));
    library_best = std::min(library_best, hv_bench::cpu_seconds([&] {
      for (const SpecFile& f : files) sink += load_by_library(f);
    }));
  }
  std::printf("documents: %zu (%zu bytes)\n", files.size(), bytes);
  // Times cover the whole set of documents, not one; cpu_seconds gives seconds, hence the factor
  // 1000.
  std::printf("toml parse: %.1f ms\n", parse_best * 1000);
  std::printf("load_spec_file: %.1f ms\n", load_best * 1000);
  std::printf("load_spec_file, the library reading every text: %.1f ms\n", library_best * 1000);
  // With a best load of 0.30 s and a best parse of 0.10 s this prints 3.00; below 1 in the next
  // ratio means load_spec_file beat the library-only path.
  std::printf("ratio: %.2f\n", load_best / parse_best);
  std::printf("ratio to the library reading every text: %.2f\n", load_best / library_best);
  // Using sink here keeps the results of the timed work observable, so it cannot be optimised
  // away; a total of zero, as with no documents or no rounds, exits with 1.
  return sink == 0 ? 1 : 0;
}
