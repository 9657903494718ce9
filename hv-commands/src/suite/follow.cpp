/*
 * Starts a suite run and follows it by long polling until it finishes, the timeout passes or
 * Ctrl-C is pressed, then reports it and turns the outcome into an exit code. Every answer
 * replaces the last one in a FollowState, whose sets of keys make sure that a row or waiting line
 * already shown is not repeated. On a terminal, rows are printed as cases finish; otherwise the
 * table comes once at the end, or the run as JSON. Each request runs on its own thread when Ctrl-C
 * can be listened for, so that it can be abandoned midway.
 */
#include "suite/follow.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/handler_helpers.hpp"
#include "hv/cmd/output/print.hpp"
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

// The type is tested first because get_ref throws on a value that is not a string.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The id is encoded as one path segment, so that a slash or question mark in it cannot change
// which path is asked for.
std::string run_path(const std::string& run_id) { return "/api/v1/suite-runs/" + encode_path_segment(run_id); }

// The run's id as a message quotes it: on one line, in at most 200 characters.
std::string shown_id(const std::string& run_id) { return answer_text_excerpt(run_id); }

// `first` and the two commands that show and cancel the run, each on its line.
std::string with_follow_hint(const std::string& first, const std::string& run_id) {
  std::string out;
  append_line(out, first);
  append_line(out, "  halvornctl suite run-show " + shown_id(run_id));
  append_line(out, "  halvornctl suite cancel " + shown_id(run_id));
  return out;
}

}  // namespace

// Widths are settled before the first row is printed, since rows already on the terminal cannot be
// realigned. Labels are known from the start and measured through display_text, the same form
// render_live_row prints.
std::vector<std::size_t> live_table_widths(const Json& run) {
  std::vector<std::size_t> widths;
  for (const std::string& h : cases_table_header(run)) widths.push_back(hv::core::char_count(h));
  const Json& cases = member(run, "cases");
  if (cases.is_array()) {
    for (const Json& c : cases) {
      widths[0] = std::max(widths[0], hv::core::char_count(display_text(suite_case_label(c))));
    }
  }
  // The status texts are still to come, so this column gets a floor of 14 characters in place of a
  // measured width.
  widths[1] = std::max<std::size_t>(widths[1], 14);
  // Column 2 holds the tries only when that column is shown. With 3 tries per case the widest text
  // is "3 of 3", so 6 characters are reserved.
  if (shows_try_column(run)) {
    const std::string n = std::to_string(tries_per_case(run));
    widths[2] = std::max(widths[2], hv::core::char_count(n + " of " + n));
  }
  return widths;
}

// Pads each cell but the last to its width plus two spaces: "ab" in a column of 6 is followed by 6
// spaces. A cell wider than its column is not cut; it still gets two spaces, and the rest of its
// row shifts.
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
  // The key "header" shares the set with the row keys but cannot clash with them, as those contain
  // a "#".
  if (!shown.insert("header").second) return {};
  return render_live_row(cases_table_header(run), widths);
}

// Each answer holds the whole run, so this picks out what `shown` does not have yet: lines for
// tries that will be repeated, and a table row for each finished case. The set is updated on the
// way, so calling it twice with the same run gives nothing the second time.
std::string suite_live_rows(const Json& run, std::set<std::string>& shown, const std::vector<std::size_t>& widths) {
  std::string out;
  const Json& cases = member(run, "cases");
  if (!cases.is_array()) return out;
  for (const Json& c : cases) {
    const std::string label = suite_case_label(c);
    const Json& tries = member(c, "tries");
    if (tries.is_array()) {
      for (const Json& t : tries) {
        // The key joins label and try number, so try 1 of "login" is "login#1" and a second try
        // gets a line of its own.
        if (!shown.insert(label + "#" + hv::core::to_compact_json(member(t, "try"))).second) continue;
        out += live_table_header(run, shown, widths);
        const Json& result = member(t, "result");
        const Json& state = member(t, "state");
        // The result is preferred, the state stands in while there is none, and "-" when neither
        // is a string. A full line reads "login failed (try 1 of 3), retrying: no answer".
        const std::string status = result.is_string()  ? result.get<std::string>()
                                   : state.is_string() ? state.get<std::string>()
                                                       : std::string("-");
        const Json& message = member(t, "message");
        append_line(out, label + " " + status + " (try " + std::to_string(integer_of(t, "try").value_or(1)) + " of " +
                             std::to_string(tries_per_case(run)) + "), retrying" +
                             (message.is_string() ? ": " + message.get<std::string>() : std::string()));
      }
    }
    if (is_text(member(c, "state"), "finished")) {
      // Same form of key, here with the case's current try number, so a finished case gets its row
      // once over all polls.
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

// Cases that wait for the same cause share one key and so one group, and a cause in `reported` is
// passed over. Nothing is added to `reported` inside the loop: later cases of the same answer
// would then be skipped instead of joining their group.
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
        // As soon as one listed runner is ready the case gets no line.
        if (ready) continue;
        key = "runners:";
        const std::vector<std::string> pairs = runner_state_pairs(runners);
        // The runners' states are part of the key, as in "runners:a=offline,b=busy". When one of
        // them changes, the key is new and the cause is reported again.
        for (std::size_t i = 0; i < pairs.size(); ++i) key += (i == 0 ? "" : ",") + pairs[i];
      } else if (why == "claimed") {
        // A claimed case is worth a line only when there is a note about its runner.
        if (member(c, "runner_note").is_null()) continue;
        key = "claimed:" + cell_from_item(c, "runner_note");
      } else if (why == "hook") {
        // Keyed by its message, so a hook that reports something new is shown again; the reasons
        // in the branch below are keyed by name alone and do not react to a changed message.
        key = "hook:" + cell_from_item(waiting, "message");
      } else {
        key = why;
      }
      if (reported.count(key) != 0) continue;
      // A plain search through a vector keeps the groups in the order in which their first cases
      // appear.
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
  // In JSON mode the header rows go through eprintln, so that the printed result stays a single
  // JSON document.
  if (ctx.json) {
    ctx.print_json(with_download_members(run, downloads));
    ctx.eprintln(suite_run_header_rows(run));
    return;
  }
  std::string text;
  // A live follow has already printed its rows one by one; the full table would repeat them.
  if (!live) text += render_cases_table(run);
  text += excluded_lines(run);
  text += wrote_lines(downloads);
  if (auto line = suite_run_comparison_line(run)) text += *line + "\n";
  text += suite_run_header_rows(run) + "\n";
  ctx.print(text);
}

// A run without a result gives 7, the same code as a timeout. Any result text not named here,
// "error" included, gives 5.
std::uint8_t suite_run_exit_code(const Json& run) {
  const Json& result = member(run, "result");
  if (!result.is_string()) return 7;
  const std::string& r = result.get_ref<const std::string&>();
  if (r == "passed") return 0;
  if (r == "failed") return 4;
  if (r == "cancelled") return 6;
  return 5;
}

// An empty return means Ctrl-C and nothing else: a failed request is thrown in the caller's
// thread. Without an `interrupt` the request simply blocks on this thread.
std::optional<Json> suite_wait_or_interrupt(const CommandContext& ctx, const std::string& path,
                                            hv::core::Interrupt* interrupt) {
  if (interrupt == nullptr) return api_get(client_of(ctx), path);
  // Listen before the request goes out, so that no Ctrl-C in between is lost.
  const std::shared_ptr<hv::core::Event> interrupted = interrupt->event();
  const ApiClient& client = client_of(ctx);
  ApiRequest request = ApiRequest::make(HttpMethod::Get, path);
  const auto cancel = std::make_shared<hv::core::Event>();
  // The request and this function share one event, so setting it here still reaches the request
  // after it has been moved into the thread's call.
  request.cancel = cancel;
  const auto done = std::make_shared<hv::core::Event>();
  std::optional<Json> answer;
  std::exception_ptr failure;
  // The lambda captures locals by reference, so no path may leave this function before the join.
  std::thread wait([&] {
    try {
      answer = send_for_json(client, std::move(request));
    } catch (...) {
      // An exception that escaped the thread function would end the whole program, so it is
      // carried over and thrown again after the join.
      failure = std::current_exception();
    }
    // Set after success and failure alike; otherwise a failed request would leave the wait below
    // hanging until Ctrl-C.
    done->set();
  });
  hv::core::wait_first(done, interrupted);
  // Ctrl-C wins over an answer that came with it; the request is given up, and its thread
  // ends before the command does.
  const bool give_up = interrupted->is_set();
  if (give_up) cancel->set();
  // The join also orders the memory accesses: `answer` and `failure` have no lock and may be read
  // only after it.
  wait.join();
  if (give_up) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return answer;
}

namespace {

enum class FollowEnd { Finished, TimedOut, Interrupted };

// A followed run: its last answer and what has been shown of it.
struct FollowState {
  Json run;
  bool live = false;
  std::vector<std::size_t> widths;
  // Keys of the live output already printed: "header" and one per label and try.
  std::set<std::string> shown;
  // Keys of the waiting causes already told, kept apart from `shown` because they are used without
  // a live table too.
  std::set<std::string> reported;
  // Counts answers in a row that were no object; one proper answer sets it back to zero.
  int non_objects = 0;
};

bool finished(const Json& run) { return is_text(member(run, "state"), "finished"); }

// Worked out once as a fixed point in time, so that the polls share one limit and do not each
// start a new one. No timeout means no deadline.
std::optional<Steady::time_point> deadline_of(const std::optional<hv::core::Duration>& timeout,
                                              const hv::core::Clock& clock) {
  if (!timeout) return std::nullopt;
  return clock.now() + std::chrono::duration_cast<Steady::duration>(std::chrono::seconds(timeout->seconds) +
                                                                    std::chrono::nanoseconds(timeout->nanos));
}

// The two lines that open a live follow: how many cases, and the run's page.
void announce_live_follow(const CommandContext& ctx, const StartedRun& started) {
  eprint_line(ctx, "suite run " + shown_id(started.id) + ": " +
               std::to_string(integer_of(member(started.run, "counts"), "cases").value_or(0)) + " case(s), waiting");
  // Trailing slashes are dropped so that the path added below does not begin with a double one.
  std::string server = client_of(ctx).shown_server().value_or("");
  while (!server.empty() && server.back() == '/') server.pop_back();
  eprint_line(ctx, "follow it at " + server + "/testing/runs/" + shown_id(started.id));
}

// What the last answer adds: table rows (live) and lines about waiting cases (text mode).
void show_progress(const CommandContext& ctx, FollowState& state) {
  if (state.live) {
    const std::string rows = suite_live_rows(state.run, state.shown, state.widths);
    if (!rows.empty()) ctx.print(rows);
    try {
      // Without a flush, rows could sit in the buffer while the next poll waits. An error here is
      // swallowed, so it does not end the follow.
      ctx.stdout_->flush();
    } catch (const hv::Error&) {
    }
  }
  // Waiting lines appear in text mode whether or not the output is live; only JSON mode leaves
  // them out.
  if (!ctx.json) {
    for (const std::string& line : suite_waiting_lines(state.run, state.reported)) ctx.eprintln(line);
  }
}

// The wait to ask of the platform: the mode's, cut at the deadline; none once it has passed.
std::optional<Steady::duration> next_wait(bool live, const std::optional<Steady::time_point>& deadline,
                                          const hv::core::Clock& clock) {
  Steady::duration wait = live ? Steady::duration(kLiveWait) : Steady::duration(kQuietWait);
  if (!deadline) return wait;
  const Steady::time_point now = clock.now();
  // Exactly at the deadline counts as passed, so the wait returned with a deadline is greater than
  // zero. With 4 s left and a longer wait for the mode, 4 s is asked.
  if (now >= *deadline) return std::nullopt;
  return std::min(wait, *deadline - now);
}

std::string wait_path(const std::string& run_id, Steady::duration wait) {
  // The cast cuts fractions off: 2.7 s is asked as 2 s. The last fraction of a second would become
  // 0, so at least 1 s is asked, and that answer may come slightly after the deadline.
  const long long seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(wait).count());
  return run_path(run_id) + "?wait=" + std::to_string(seconds) + "s";
}

// Takes an answer as the run; too many in a row that are no run object end the follow.
void take_answer(FollowState& state, Json answer, const std::string& run_id) {
  if (answer.is_object()) {
    state.non_objects = 0;
  } else if (++state.non_objects >= kMaxNonObjectAnswers) {
    throw hv::Error("suite run " + shown_id(run_id) + ": " + std::to_string(kMaxNonObjectAnswers) +
                    " answers in a row were not a run");
  }
  state.run = std::move(answer);
}

// An answer well before the asked wait (a platform that ignores it, or an error page answered
// at once) must not turn the wait into a busy loop: the rest of kMinPollGap is slept, at most
// until the deadline. False when Ctrl-C cut the pause short.
bool pause_after_quick_answer(const ApiClient& client, Steady::time_point asked,
                              const std::optional<Steady::time_point>& deadline, const hv::core::Clock& clock,
                              hv::core::Interrupt* interrupt) {
  // What is left of the gap since the request went out; zero or less when the answer took long
  // enough, and then there is no sleep. If the gap were 1 s and the answer came after 300 ms, 700
  // ms would be slept.
  Steady::duration gap = Steady::duration(kMinPollGap) - (clock.now() - asked);
  if (deadline) gap = std::min(gap, *deadline - clock.now());
  return gap <= Steady::duration::zero() ||
         client.sleeper().sleep(gap, interrupt) != hv::core::SleepResult::Interrupted;
}

// Progress is shown at the top of the loop, so the answer that started the run and the one that
// ends it are both displayed before anything is decided. The finished test comes before the
// deadline, so a run known to be finished is never reported as timed out.
FollowEnd poll_until_end(const CommandContext& ctx, FollowState& state, const std::string& run_id,
                         const std::optional<Steady::time_point>& deadline, const hv::core::Clock& clock) {
  for (;;) {
    show_progress(ctx, state);
    if (finished(state.run)) return FollowEnd::Finished;
    const std::optional<Steady::duration> wait = next_wait(state.live, deadline, clock);
    if (!wait) return FollowEnd::TimedOut;
    // One listener per round covers both the request and the pause after it, so it has to live
    // until the end of the loop body. It is null where the context offers no interrupts.
    std::unique_ptr<hv::core::Interrupt> interrupt = ctx.interrupt ? (*ctx.interrupt)() : nullptr;
    const Steady::time_point asked = clock.now();
    std::optional<Json> answer = suite_wait_or_interrupt(ctx, wait_path(run_id, *wait), interrupt.get());
    if (!answer) return FollowEnd::Interrupted;
    take_answer(state, std::move(*answer), run_id);
    // Back to the top without a pause: the last rows are shown there and the loop returns.
    if (finished(state.run)) continue;
    if (!pause_after_quick_answer(client_of(ctx), asked, deadline, clock, interrupt.get())) {
      return FollowEnd::Interrupted;
    }
  }
}

// What the end of a follow prints, and its exit code.
std::uint8_t conclude_follow(const CommandContext& ctx, const SuiteRunArgs& args, const std::string& run_id,
                             FollowEnd end, Json run, bool live) {
  // Ctrl-C ends only the following: the run is not cancelled, no result files are written, and the
  // exit code is 130, the shell's usual code for an interrupted command.
  if (end == FollowEnd::Interrupted) {
    ctx.eprint(with_follow_hint("interrupted; suite run " + shown_id(run_id) + " goes on:", run_id));
    return 130;
  }
  if (end == FollowEnd::TimedOut && args.cancel_on_timeout) {
    // The answer to the cancel request replaces `run`, so the files and the report below start
    // from the state after it.
    run = api_post_json(client_of(ctx), run_path(run_id) + "/cancel", Json::object());
    eprint_line(ctx, "cancelled suite run " + shown_id(run_id) + " at the timeout");
  }
  // A result file that fails (a folder made read-only meanwhile, a download cut) does not take
  // the run's outcome with it: the run is reported with what was written, then the failure.
  SuiteRunDownloads downloads;
  // Holds a clone of the error beyond the catch block, to be raised after the report.
  std::shared_ptr<const hv::Error> not_written;
  try {
    suite_run_download(args.junit, args.report, args.out, ctx, run_id, run, downloads);
  } catch (const hv::Error& e) {
    not_written = result_file_not_written(ctx, args.junit, args.report, args.out, downloads, run_id, e).clone();
  }
  print_followed_suite_run(ctx, run, live, downloads);
  if (end == FollowEnd::TimedOut) {
    ctx.eprint(with_follow_hint("suite run " + shown_id(run_id) + " still " + cell_from_item(run, "state") + " after " +
                                    args.timeout.value_or("") + "; it goes on:",
                                run_id));
  }
  // Raised last, so the error takes the place of the exit code, but only once the outcome is on
  // the screen.
  if (not_written) not_written->raise();
  return end == FollowEnd::TimedOut ? 7 : suite_run_exit_code(run);
}

}  // namespace

// With no_wait the started run is printed and 0 returned at once, whatever becomes of the run.
// Otherwise the answer that started it serves as the first state, and the loop shows it before it
// polls.
std::uint8_t follow_suite_run(const CommandContext& ctx, const SuiteRunArgs& args, const StartedRun& started,
                              const std::optional<hv::core::Duration>& timeout, const hv::core::Clock& clock) {
  if (ctx.no_wait) {
    print_suite_run_result(ctx, started.run, started.id);
    return 0;
  }
  FollowState state;
  state.run = started.run;
  // Rows are printed as they come only on a terminal and never in JSON mode, where they would
  // break the document.
  state.live = ctx.stdout_is_terminal && !ctx.json;
  if (state.live) announce_live_follow(ctx, started);
  state.widths = live_table_widths(started.run);
  const FollowEnd end = poll_until_end(ctx, state, started.id, deadline_of(timeout, clock), clock);
  return conclude_follow(ctx, args, started.id, end, std::move(state.run), state.live);
}

std::uint8_t suite_run_cmd(const CommandContext& ctx, const SuiteRunArgs& args, const hv::core::Clock& clock) {
  std::optional<hv::core::Duration> timeout;
  // Read before the run is started, so that a malformed duration leaves no run behind.
  if (args.timeout) timeout = parse_duration_option("--timeout", *args.timeout);
  // Whatever the run's outcome is to go into is checked before the run is started.
  if (!ctx.no_wait) check_result_targets(ctx, args.junit, args.report, args.out);
  const StartedRun started = start_suite_run(ctx, args);
  return follow_suite_run(ctx, args, started, timeout, clock);
}

}  // namespace hv::cmd::suite
