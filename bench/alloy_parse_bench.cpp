// The Alloy parser against the TOML reader, each on about 1 MB of configuration describing
// the same components (blocks with attributes, arrays, objects and nested rule blocks in
// Alloy; tables, arrays, inline tables and arrays of tables in TOML).
//
//   cmake --build <build-dir> --target hv-alloy-parse-bench
//   <build-dir>/bin/hv-alloy-parse-bench [bytes] [rounds]
//
// Times, in the same process, (a) toml::parse on the TOML text and (b) parse_alloy on the
// Alloy text, alternating a and b round by round with the same clock (processor time);
// prints the best round of each and the ratio b / a.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "cpu_seconds.hpp"
#include "hv/alloy/parser.hpp"
#include "hv/core/toml.hpp"

namespace {

struct Component {
  std::string type;   // prometheus.scrape
  std::string label;  // web_17
  std::vector<std::string> targets;
  std::string job;  // source text of a string with escapes
  int interval = 0;
  double timeout = 0;
  bool honor = false;
  std::vector<std::pair<std::string, std::string>> labels;
  struct Rule {
    std::vector<std::string> source_labels;
    std::string regex;
    std::string target_label;
    std::string action;
  };
  std::vector<Rule> rules;
  std::string forward_to;  // a reference in Alloy, a string in TOML
};

Component make_component(std::mt19937& rng, int i) {
  static const std::vector<std::string> types = {"prometheus.scrape", "discovery.relabel",
                                                 "loki.source.file", "otelcol.receiver.otlp"};
  static const std::vector<std::string> words = {"web", "db", "cache", "queue", "edge", "api"};
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Component c;
  c.type = types[static_cast<std::size_t>(i) % types.size()];
  c.label = pick(words) + "_" + std::to_string(i);
  for (int t = number(1, 4); t > 0; --t) {
    c.targets.push_back(pick(words) + "-" + std::to_string(number(1, 99)) + ".example.com:" +
                        std::to_string(number(9000, 9999)));
  }
  c.job = "job \\\"" + pick(words) + "\\\"\\tall";  // escaped alike in both languages
  c.interval = number(5, 120);
  c.timeout = number(1, 50) / 10.0;
  c.honor = number(0, 1) == 1;
  for (int l = number(1, 3); l > 0; --l) c.labels.emplace_back(pick(words) + "_label" + std::to_string(l), pick(words));
  for (int r = number(0, 3); r > 0; --r) {
    c.rules.push_back({{"__meta_" + pick(words), "__address__"},
                       "(.*):" + std::to_string(number(80, 9999)),
                       pick(words) + "_target",
                       r % 2 ? "replace" : "keep"});
  }
  c.forward_to = "prometheus.remote_write." + pick(words) + ".receiver";
  return c;
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// One component in either language: a labelled block with nested rule blocks in Alloy, a
// table with an array of rule tables in TOML.
std::string component_text(const Component& c, bool alloy) {
  const std::string table = "\"" + c.type + "\".\"" + c.label + "\"";
  const std::string in = alloy ? "\t" : "";
  std::string out = (alloy ? "// " : "# ") + c.type + " for " + c.label + "\n";
  out += alloy ? c.type + " " + quote(c.label) + " {\n" : "[" + table + "]\n";
  out += in + "targets = [";
  for (std::size_t t = 0; t < c.targets.size(); ++t) {
    out += (t ? ", " : "") + std::string("{ __address__ = ") + quote(c.targets[t]) + " }";
  }
  out += "]\n";
  out += in + "job_name = " + quote(c.job) + "\n";
  out += in + "scrape_interval = " + std::to_string(c.interval) + "\n";
  out += in + "scrape_timeout = " + std::to_string(c.timeout) + "\n";
  out += in + "honor_labels = " + std::string(c.honor ? "true" : "false") + "\n";
  out += in + "labels = {";
  for (std::size_t l = 0; l < c.labels.size(); ++l) {
    out += (l ? ", " : " ") + c.labels[l].first + " = " + quote(c.labels[l].second);
  }
  out += " }\n";
  out += in + "forward_to = [" + (alloy ? c.forward_to : quote(c.forward_to)) + "]\n";
  const std::string in2 = alloy ? "\t\t" : "";
  for (const Component::Rule& r : c.rules) {
    out += alloy ? "\n\trule {\n" : "\n[[" + table + ".rule]]\n";
    out += in2 + "source_labels = [";
    for (std::size_t s = 0; s < r.source_labels.size(); ++s) {
      out += (s ? ", " : "") + quote(r.source_labels[s]);
    }
    out += "]\n";
    out += in2 + "regex = " + quote(r.regex) + "\n";
    out += in2 + "target_label = " + quote(r.target_label) + "\n";
    out += in2 + "action = " + quote(r.action) + "\n";
    if (alloy) out += "\t}\n";
  }
  out += alloy ? "}\n\n" : "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024 * 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;

  std::mt19937 rng(11);
  std::string alloy;
  std::string toml_doc;
  for (int i = 0; alloy.size() < bytes || toml_doc.size() < bytes; ++i) {
    const Component c = make_component(rng, i);
    if (alloy.size() < bytes) alloy += component_text(c, true);
    if (toml_doc.size() < bytes) toml_doc += component_text(c, false);
  }

  std::size_t sink = 0;
  try {
    sink += hv::alloy::parse_alloy(alloy).body.size();
    sink += toml::parse(toml_doc).size();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "input does not parse: %s\n", e.what());
    return 1;
  }

  std::vector<double> toml_times;
  std::vector<double> alloy_times;
  for (int round = 0; round < rounds; ++round) {
    toml_times.push_back(hv_bench::cpu_seconds([&] { sink += toml::parse(toml_doc).size(); }));
    alloy_times.push_back(hv_bench::cpu_seconds([&] { sink += hv::alloy::parse_alloy(alloy).body.size(); }));
  }
  const double toml_best = *std::min_element(toml_times.begin(), toml_times.end());
  const double alloy_best = *std::min_element(alloy_times.begin(), alloy_times.end());
  std::sort(toml_times.begin(), toml_times.end());
  std::sort(alloy_times.begin(), alloy_times.end());
  const double toml_median = toml_times[toml_times.size() / 2];
  const double alloy_median = alloy_times[alloy_times.size() / 2];
  std::printf("alloy text: %zu bytes, toml text: %zu bytes, %d rounds\n", alloy.size(),
              toml_doc.size(), rounds);
  std::printf("toml::parse:  best %.2f ms, median %.2f ms\n", toml_best * 1000, toml_median * 1000);
  std::printf("parse_alloy:  best %.2f ms, median %.2f ms\n", alloy_best * 1000, alloy_median * 1000);
  std::printf("ratio parse_alloy / toml::parse: best %.2f, median %.2f\n", alloy_best / toml_best,
              alloy_median / toml_median);
  return sink == 0 ? 1 : 0;
}
