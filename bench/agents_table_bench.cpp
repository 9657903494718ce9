// Reading and printing the agent table of a fleet from its JSON pages of 1,000 agents (20
// pages by default), against parsing the same pages with the JSON library alone, in one
// process, alternately. Prints the median time of each and the ratio of the medians; then the
// peak memory that listing the agents adds (each page read, its rows kept packed, the table
// printed; the output goes nowhere, as into a pipe), beside the text of the pages.
//
//   hv-agents-bench [runs] [pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> pages(int count) {
  std::vector<std::string> out;
  for (int p = 0; p < count; ++p) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
      const int n = p * 1000 + i;
      items.push_back({{"id", "0f6c2a1e-agent-" + std::to_string(n)},
                       {"host_name", "host-" + std::to_string(n) + ".dc1.example"},
                       {"kind", n % 3 == 0 ? "vector" : "telegraf"},
                       {"version", "1.30." + std::to_string(n % 7)},
                       {"health", n % 11 == 0 ? "degraded" : "healthy"},
                       {"sync", n % 13 == 0 ? "out_of_sync" : "in_sync"},
                       {"sync_reason", n % 13 == 0 ? nlohmann::json("reload_failed") : nlohmann::json(nullptr)},
                       {"desired", {{"revision", 41}, {"hash", "a1b2c3d4e5f6a7b8"}}},
                       {"applied", {{"revision", 40 + n % 2}, {"hash", "a1b2c3d4e5f6a7b8"}}},
                       {"pending_approval", n % 97 == 0},
                       {"quarantined", false},
                       {"labels", {{"env", "prod"}, {"team", "net"}}},
                       {"last_seen_at", "2026-12-14T23:59:03.123Z"}});
    }
    nlohmann::json page{{"items", items}, {"next_cursor", p + 1 < count ? nlohmann::json("c" + std::to_string(p + 2)) : nlohmann::json(nullptr)}};
    out.push_back(page.dump());
  }
  return out;
}

// Answers the list pages from memory: page 1 for the first request, page N for cursor cN.
class PageTransport : public hv::cmd::ApiTransport {
 public:
  explicit PageTransport(const std::vector<std::string>& pages) : pages_(pages) {}
  std::optional<std::string> server() const override { return "http://bench.invalid"; }
  hv::cmd::ApiResponse send(const hv::cmd::ApiRequest& request) override {
    std::size_t index = 0;
    if (const auto at = request.path.find("cursor=c"); at != std::string::npos) {
      index = std::stoul(request.path.substr(at + 8)) - 1;
    }
    hv::cmd::ApiResponse r;
    r.status = 200;
    r.headers.emplace_back("content-type", "application/json");
    r.body = pages_.at(index);
    return r;
  }

 private:
  const std::vector<std::string>& pages_;
};

// Counts the bytes written and keeps none of them.
class CountingWriter : public hv::core::Writer {
 public:
  void write_all(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

// The resident memory that listing the agents adds at its peak, in kB: the peak is reset
// (clear_refs 5) before the first page is asked for.
long listing_peak_kb(const hv::cmd::CommandContext& ctx) {
  const long before = status_kb("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  hv::cmd::agent::print_agent_list(ctx, hv::cmd::all_pages(*ctx.client, "/api/v1/agents"));
  return status_kb("VmHWM") - before;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int page_count = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::vector<std::string> texts = pages(page_count);
  std::size_t sink = 0;
  std::vector<double> library, command;
  hv::cmd::CommandContext ctx;
  ctx.client = std::make_shared<hv::cmd::ApiClient>(std::make_shared<PageTransport>(texts));
  auto writer = std::make_unique<CountingWriter>();
  CountingWriter* out = writer.get();
  ctx.stdout_ = std::move(writer);
  // First, before the timed runs have grown the heap.
  const long peak_kb = listing_peak_kb(ctx);
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (const std::string& t : texts) sink += nlohmann::json::parse(t).size();
    auto t1 = Clock::now();
    // What `agents` does: every page through the client, each agent's row kept, one table.
    hv::cmd::agent::print_agent_list(ctx, hv::cmd::all_pages(*ctx.client, "/api/v1/agents"));
    sink += out->bytes();
    auto t2 = Clock::now();
    library.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    command.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double a = median(library), b = median(command);
  std::printf("json library parse: %.1f ms; agents read and table: %.1f ms; ratio %.2f (%zu)\n", a, b, b / a,
              sink % 10);
  std::size_t text = 0;
  for (const std::string& t : texts) text += t.size();
  std::printf("%d agents (%.1f MiB of pages): listing them adds %.1f MiB at its peak\n", page_count * 1000,
              static_cast<double>(text) / (1 << 20), static_cast<double>(peak_kb) / 1024.0);
  return 0;
}
