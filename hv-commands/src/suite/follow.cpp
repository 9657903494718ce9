#include "suite/follow.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/handler_helpers.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/error.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"
#include "suite/render.hpp"
#include "suite/saturating.hpp"

namespace hv::cmd::suite {

using namespace output_detail;
using Steady = std::chrono::steady_clock;

namespace {

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string run_path(const std::string& run_id) { return "/api/v1/suite-runs/" + encode_path_segment(run_id); }

// A fair coin for the race, drawn anew on every call.
bool coin() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(engine);
}

std::string follow_hint(const std::string& run_id) {
  return "\n  halvornctl suite run-show " + run_id + "\n  halvornctl suite cancel " + run_id;
}

}  // namespace

std::vector<std::size_t> live_table_widths(const Json& run) {
  std::vector<std::size_t> widths;
  for (const std::string& h : cases_table_header(run)) widths.push_back(hv::core::char_count(h));
  const Json& cases = member(run, "cases");
  if (cases.is_array()) {
    for (const Json& c : cases) {
      widths[0] = std::max(widths[0], hv::core::char_count(display_text(suite_case_label(c))));
    }
  }
  widths[1] = std::max<std::size_t>(widths[1], 14);
  if (shows_try_column(run)) {
    const std::string n = std::to_string(tries_per_case(run));
    widths[2] = std::max(widths[2], hv::core::char_count(n + " of " + n));
  }
  return widths;
}

std::string render_live_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string cell = display_text(cells[i]);
    line += cell;
    if (i + 1 == cells.size()) break;
    const std::size_t width = i < widths.size() ? widths[i] : 0;
    const std::size_t used = hv::core::char_count(cell);
    line.append(used < width ? width - used + 2 : 2, ' ');
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line + "\n";
}

std::string live_table_header(const Json& run, std::set<std::string>& shown, const std::vector<std::size_t>& widths) {
  if (!shown.insert("header").second) return {};
  return render_live_row(cases_table_header(run), widths);
}

std::string suite_live_rows(const Json& run, std::set<std::string>& shown, const std::vector<std::size_t>& widths) {
  std::string out;
  const Json& cases = member(run, "cases");
  if (!cases.is_array()) return out;
  for (const Json& c : cases) {
    const std::string label = suite_case_label(c);
    const Json& tries = member(c, "tries");
    if (tries.is_array()) {
      for (const Json& t : tries) {
        if (!shown.insert(label + "#" + hv::core::to_compact_json(member(t, "try"))).second) continue;
        out += live_table_header(run, shown, widths);
        const Json& result = member(t, "result");
        const Json& state = member(t, "state");
        const std::string status = result.is_string()  ? result.get<std::string>()
                                   : state.is_string() ? state.get<std::string>()
                                                       : std::string("-");
        const Json& message = member(t, "message");
        out += label + " " + status + " (try " + std::to_string(integer_of(t, "try").value_or(1)) + " of " +
               std::to_string(tries_per_case(run)) + "), retrying" +
               (message.is_string() ? ": " + message.get<std::string>() : std::string()) + "\n";
      }
    }
    if (is_text(member(c, "state"), "finished")) {
      if (!shown.insert(label + "#" + hv::core::to_compact_json(member(c, "try"))).second) continue;
      out += live_table_header(run, shown, widths);
      out += render_live_row(suite_case_row(label, c, suite_case_status_text(c), run), widths);
    }
  }
  return out;
}

std::vector<std::string> runner_state_pairs(const Json& runners) {
  std::vector<std::string> out;
  if (!runners.is_array()) return out;
  for (const Json& r : runners) out.push_back(cell_from_item(r, "/runner/name") + "=" + cell_from_item(r, "state"));
  return out;
}

std::vector<std::string> suite_waiting_lines(const Json& run, std::set<std::string>& reported) {
  std::vector<WaitingCaseGroup> groups;
  const Json& cases = member(run, "cases");
  if (cases.is_array()) {
    for (const Json& c : cases) {
      const Json& waiting = member(c, "waiting");
      const Json& reason = member(waiting, "reason");
      if (!reason.is_string()) continue;
      const std::string& why = reason.get_ref<const std::string&>();
      std::string key;
      if (why == "runners") {
        const Json& runners = member(waiting, "runners");
        bool ready = false;
        if (runners.is_array()) {
          for (const Json& r : runners) ready = ready || is_text(member(r, "state"), "ready");
        }
        if (ready) continue;
        key = "runners:";
        const std::vector<std::string> pairs = runner_state_pairs(runners);
        for (std::size_t i = 0; i < pairs.size(); ++i) key += (i == 0 ? "" : ",") + pairs[i];
      } else if (why == "claimed") {
        if (member(c, "runner_note").is_null()) continue;
        key = "claimed:" + cell_from_item(c, "runner_note");
      } else if (why == "hook") {
        key = "hook:" + cell_from_item(waiting, "message");
      } else {
        key = why;
      }
      if (reported.count(key) != 0) continue;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const WaitingCaseGroup& g) { return g.key == key; });
      if (group != groups.end()) {
        group->case_texts.push_back(suite_case_label(c));
      } else {
        groups.push_back({key, cell_from_item(waiting, "message"), {suite_case_label(c)}});
      }
    }
  }
  return waiting_group_lines(std::move(groups), reported);
}

void print_followed_suite_run(const CommandContext& ctx, const Json& run, bool live,
                              const SuiteRunDownloads& downloads) {
  if (ctx.json) {
    ctx.print_json(with_download_members(run, downloads));
    ctx.eprintln(suite_run_header_rows(run));
    return;
  }
  std::string text;
  if (!live) text += render_cases_table(run);
  text += excluded_lines(run);
  text += wrote_lines(downloads);
  if (auto line = suite_run_comparison_line(run)) text += *line + "\n";
  text += suite_run_header_rows(run) + "\n";
  ctx.print(text);
}

std::uint8_t suite_run_exit_code(const Json& run) {
  const Json& result = member(run, "result");
  if (!result.is_string()) return 7;
  const std::string& r = result.get_ref<const std::string&>();
  if (r == "passed") return 0;
  if (r == "failed") return 4;
  if (r == "cancelled") return 6;
  return 5;
}

std::optional<Json> suite_wait_or_interrupt(const CommandContext& ctx, const std::string& path,
                                            hv::core::Interrupt* interrupt) {
  if (interrupt == nullptr) return api_get(client_of(ctx), path);
  // Listen before the request goes out, so that no Ctrl-C in between is lost.
  const std::shared_ptr<hv::core::Event> interrupted = interrupt->event();
  client_of(ctx);  // a context without a client fails here, not on the thread
  auto task = hv::core::run_blocking([client = ctx.client, path] { return api_get(*client, path); });
  hv::core::wait_first(task.event(), interrupted);
  const bool answered = task.ready();
  if (answered && interrupted->is_set()) {
    if (coin()) return std::nullopt;
    return task.get();
  }
  if (!answered) return std::nullopt;
  return task.get();
}

std::uint8_t follow_suite_run(const CommandContext& ctx, const SuiteRunArgs& args, const StartedRun& started,
                              const std::optional<hv::core::Duration>& timeout, const hv::core::Clock& clock) {
  const std::string& run_id = started.id;
  if (ctx.no_wait) {
    print_suite_run_result(ctx, started.run, run_id);
    return 0;
  }
  const ApiClient& client = client_of(ctx);
  const bool live = ctx.stdout_is_terminal && !ctx.json;
  std::optional<Steady::time_point> deadline;
  if (timeout) {
    deadline = clock.now() + std::chrono::duration_cast<Steady::duration>(std::chrono::seconds(timeout->seconds) +
                                                                          std::chrono::nanoseconds(timeout->nanos));
  }
  std::set<std::string> shown;
  std::set<std::string> reported;
  if (live) {
    ctx.eprintln("suite run " + run_id + ": " +
                 std::to_string(integer_of(member(started.run, "counts"), "cases").value_or(0)) +
                 " case(s), waiting");
    std::string server = client.server().value_or("");
    while (!server.empty() && server.back() == '/') server.pop_back();
    ctx.eprintln("follow it at " + server + "/testing/runs/" + run_id);
  }
  const std::vector<std::size_t> widths = live_table_widths(started.run);

  enum class End { Finished, TimedOut, Interrupted };
  End end = End::Finished;
  Json run = started.run;
  int non_objects = 0;
  for (;;) {
    if (live) {
      const std::string rows = suite_live_rows(run, shown, widths);
      if (!rows.empty()) ctx.print(rows);
      try {
        ctx.stdout_->flush();
      } catch (const hv::Error&) {
      }
    }
    if (!ctx.json) {
      for (const std::string& line : suite_waiting_lines(run, reported)) ctx.eprintln(line);
    }
    if (is_text(member(run, "state"), "finished")) break;

    Steady::duration wait = live ? Steady::duration(kLiveWait) : Steady::duration(kQuietWait);
    if (deadline) {
      const Steady::time_point now = clock.now();
      if (now >= *deadline) {
        end = End::TimedOut;
        break;
      }
      wait = std::min(wait, *deadline - now);
    }
    const long long seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    const std::string path = run_path(run_id) + "?wait=" + std::to_string(seconds) + "s";

    std::unique_ptr<hv::core::Interrupt> interrupt = ctx.interrupt ? (*ctx.interrupt)() : nullptr;
    const Steady::time_point asked = clock.now();
    std::optional<Json> answer = suite_wait_or_interrupt(ctx, path, interrupt.get());
    if (!answer) {
      end = End::Interrupted;
      break;
    }
    if (answer->is_object()) {
      non_objects = 0;
    } else if (++non_objects >= kMaxNonObjectAnswers) {
      throw hv::Error("suite run " + run_id + ": " + std::to_string(kMaxNonObjectAnswers) +
                      " answers in a row were not a run");
    }
    run = std::move(*answer);
    if (is_text(member(run, "state"), "finished")) continue;

    // An answer well before the asked wait (a platform that ignores it, or an error page
    // answered at once) must not turn the wait into a busy loop.
    Steady::duration gap = Steady::duration(kMinPollGap) - (clock.now() - asked);
    if (deadline) gap = std::min(gap, *deadline - clock.now());
    if (gap > Steady::duration::zero() &&
        client.sleeper().sleep(gap, interrupt.get()) == hv::core::SleepResult::Interrupted) {
      end = End::Interrupted;
      break;
    }
  }

  if (end == End::Interrupted) {
    ctx.eprintln("interrupted; suite run " + run_id + " goes on:" + follow_hint(run_id));
    return 130;
  }
  if (end == End::TimedOut && args.cancel_on_timeout) {
    run = api_post_json(client, run_path(run_id) + "/cancel", Json::object());
    ctx.eprintln("cancelled suite run " + run_id + " at the timeout");
  }
  const SuiteRunDownloads downloads = suite_run_download(args.junit, args.report, args.out, ctx, run);
  print_followed_suite_run(ctx, run, live, downloads);
  if (end == End::TimedOut) {
    ctx.eprintln("suite run " + run_id + " still " + cell_from_item(run, "state") + " after " + args.timeout.value_or("") +
                 "; it goes on:" + follow_hint(run_id));
    return 7;
  }
  return suite_run_exit_code(run);
}

std::uint8_t suite_run_cmd(const CommandContext& ctx, const SuiteRunArgs& args, const hv::core::Clock& clock) {
  std::optional<hv::core::Duration> timeout;
  if (args.timeout) timeout = parse_duration_option("--timeout", *args.timeout);
  const StartedRun started = start_suite_run(ctx, args);
  return follow_suite_run(ctx, args, started, timeout, clock);
}

}  // namespace hv::cmd::suite
