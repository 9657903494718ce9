// The Logstash configuration parser against the TOML reader, each on about 1 MB of text of
// its own language.
//
//   cmake --build <build-dir> --target hv-lscl-bench
//   <build-dir>/bin/hv-lscl-bench [bytes] [rounds]
//
// Times, in the same process, (a) the TOML reader parsing a generated configuration of
// tables, strings, numbers, arrays and inline tables, and (b) parse_lscl_config (grammar and
// checks) on a generated pipeline of inputs, filters in nested conditionals and outputs;
// rounds alternate between the two, each timed the same way (processor time). Prints the
// median and best round of each and the ratio b / a of the medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hv/core/toml.hpp"

#include "cpu_seconds.hpp"
#include "hv/lscl/config.hpp"

namespace {

std::string pipeline(std::size_t bytes) {
  std::string out =
      "# generated pipeline\ninput {\n  beats {\n    port => 5044\n    id => \"beats_in\"\n  }\n"
      "  tcp { port => 5000 codec => json_lines }\n}\n\nfilter {\n";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "  if [type] == \"app" + n + "\" and [fields][env] in [\"prod\", \"staging\"] {\n"
           "    grok {\n"
           "      match => { \"message\" => \"%{TIMESTAMP_ISO8601:ts} %{LOGLEVEL:level} "
           "%{GREEDYDATA:msg}\" }\n"
           "      tag_on_failure => [\"_grokfailure\", \"_app" + n + "\"]\n"
           "      id => \"grok_" + n + "\"\n"
           "    }\n"
           "    date { match => [\"ts\", \"ISO8601\"] target => \"@timestamp\" }\n"
           "  } else if [message] =~ /^ERROR\\s+\\d+/ {\n"
           "    mutate {\n"
           "      add_field => { \"severity\" => \"error\" \"code\" => " + n + " }\n"
           "      rename => { \"host\" => \"[host][name]\" }\n"
           "      remove_field => [\"agent\", \"ecs\"]\n"
           "    }\n"
           "  } else {\n"
           "    # keep the event as it is\n"
           "    drop { percentage => 10.5 }\n"
           "  }\n";
  }
  out += "}\n\noutput {\n  elasticsearch {\n    hosts => [\"https://es:9200\"]\n"
         "    index => \"logs-%{+YYYY.MM.dd}\"\n  }\n}\n";
  return out;
}

std::string toml_text(std::size_t bytes) {
  std::string out = "# generated configuration\n[agent]\ninterval = \"10s\"\nflush_jitter = 0\n\n";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "[[inputs.tail]]\n"
           "  files = [\"/var/log/app" + n + "/*.log\", \"/var/log/app" + n + "/old/*.log\"]\n"
           "  from_beginning = false\n"
           "  name_override = \"app_" + n + "\"  # shown in dashboards\n"
           "  data_format = \"grok\"\n"
           "  grok_patterns = ['%{TIMESTAMP_ISO8601:ts} %{LOGLEVEL:level} %{GREEDYDATA:msg}']\n"
           "  max_undelivered_lines = " + n + "\n"
           "  ratio = 10.5\n"
           "  tags = { env = \"prod\", team = \"t" + n + "\" }\n"
           "  [inputs.tail.fields]\n"
           "    severity = \"error\"\n"
           "    code = " + n + "\n\n";
  }
  return out;
}

std::size_t sink = 0;

void run_toml(const std::string& text) { sink += toml::parse(text).size(); }
void run_lscl(const std::string& text) {
  sink += hv::lscl::parse_lscl_config(text, false).sections.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1u << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  const std::string lscl = pipeline(bytes);
  const std::string toml = toml_text(bytes);
  run_toml(toml);  // both must parse, and both warm up
  run_lscl(lscl);

  std::vector<double> toml_times;
  std::vector<double> lscl_times;
  for (int round = 0; round < rounds; ++round) {
    const auto time_toml = [&] {
      toml_times.push_back(hv_bench::cpu_seconds([&] { run_toml(toml); }));
    };
    const auto time_lscl = [&] {
      lscl_times.push_back(hv_bench::cpu_seconds([&] { run_lscl(lscl); }));
    };
    if (round % 2 == 0) {
      time_toml();
      time_lscl();
    } else {
      time_lscl();
      time_toml();
    }
  }
  const double t = median(toml_times);
  const double l = median(lscl_times);
  std::printf("TOML reader:     %zu bytes, median %.2f ms, best %.2f ms\n", toml.size(), t * 1e3,
              *std::min_element(toml_times.begin(), toml_times.end()) * 1e3);
  std::printf("Logstash parser: %zu bytes, median %.2f ms, best %.2f ms\n", lscl.size(), l * 1e3,
              *std::min_element(lscl_times.begin(), lscl_times.end()) * 1e3);
  std::printf("ratio (Logstash / TOML, medians): %.3f\n", l / t);
  return sink == 0;
}
