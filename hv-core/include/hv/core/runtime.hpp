// The synchronous run-time layer: commands run on the main thread; long waits race against
// the interrupt (Ctrl-C), sleeps go through a Sleeper and time through a Clock so that tests
// replace both, and blocking work can be handed to a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace hv::core {

// A one-shot event: once set it stays set. Thread-safe.
class Event {
 public:
  // Sets the event, wakes every waiter and sets the events it forwards to.
  void set();
  bool is_set() const;
  void wait() const;
  // True when the event was set within `d`.
  bool wait_for(std::chrono::nanoseconds d) const;
  // Sets `other` whenever this event is set (at once when it already is). Held weakly.
  void forward_to(const std::shared_ptr<Event>& other);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  std::vector<std::weak_ptr<Event>> forwards_;
};

// One listener for the next interrupt. It starts listening when its event is first asked
// for (not when it is created): an interrupt before that is not seen. When listening is
// impossible (the signal handler cannot be installed) the event is set at once.
class Interrupt {
 public:
  virtual ~Interrupt() = default;
  // The event set by the next interrupt; the first call starts listening.
  virtual std::shared_ptr<Event> event() = 0;

  bool triggered() { return event()->is_set(); }
  void wait() { event()->wait(); }
  // True when the interrupt came within `d`.
  bool wait_for(std::chrono::nanoseconds d) { return event()->wait_for(d); }
};

// Makes independent interrupts; shared and callable from any thread.
class InterruptFactory {
 public:
  using Make = std::function<std::unique_ptr<Interrupt>()>;
  explicit InterruptFactory(Make make) : make_(std::move(make)) {}

  std::unique_ptr<Interrupt> operator()() const { return make_(); }

  // Ctrl-C (SIGINT). The handler is installed only while at least one interrupt listens,
  // and the previous disposition is restored when the last one stops listening.
  static std::shared_ptr<InterruptFactory> ctrl_c();
  // Interrupts that fire at once, as when the handler cannot be installed.
  static std::shared_ptr<InterruptFactory> immediate();

 private:
  Make make_;
};

// An interrupt source for tests: trigger() fires every interrupt that listens at that time.
class ManualInterrupts {
 public:
  ManualInterrupts();
  std::shared_ptr<InterruptFactory> factory() const;
  void trigger();
  // Interrupts that currently listen.
  std::size_t listening() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Time as the program sees it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class RealClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
};

// A clock that moves only when told to. Thread-safe.
class FakeClock : public Clock {
 public:
  FakeClock();
  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void advance(std::chrono::nanoseconds d);
  void set_system_now(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point system_;
};

enum class SleepResult { Elapsed, Interrupted };

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Sleeps for `d`, or less when `interrupt` (if given) fires first.
  virtual SleepResult sleep(std::chrono::nanoseconds d, Interrupt* interrupt = nullptr) = 0;
};

class RealSleeper : public Sleeper {
 public:
  SleepResult sleep(std::chrono::nanoseconds d, Interrupt* interrupt = nullptr) override;
};

// Records every requested sleep and advances its clock (if any) by it, without waiting.
// An interrupt that has already fired ends the sleep at once, without advancing.
class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  SleepResult sleep(std::chrono::nanoseconds d, Interrupt* interrupt = nullptr) override;
  std::vector<std::chrono::nanoseconds> sleeps() const;
  // Called at the start of every sleep (for example to trigger an interrupt).
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook);

 private:
  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void(std::chrono::nanoseconds)> hook_;
};

// Work running on a thread of its own (see run_blocking). The thread keeps the shared state
// alive, so a task that is abandoned (after an interrupt) finishes on its own.
template <class T>
class BlockingTask {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  struct State {
    std::shared_ptr<Event> done = std::make_shared<Event>();
    std::optional<Stored> value;
    std::exception_ptr error;
  };

  explicit BlockingTask(std::shared_ptr<State> s) : state_(std::move(s)) {}

  bool ready() const { return state_->done->is_set(); }
  void wait() const { state_->done->wait(); }
  bool wait_for(std::chrono::nanoseconds d) const { return state_->done->wait_for(d); }
  std::shared_ptr<Event> event() const { return state_->done; }

  // Waits for the result; rethrows what the work threw. Call once.
  T get() {
    wait();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  std::shared_ptr<State> state_;
};

// Runs `f` on a new thread. `f` must own everything it uses (it may outlive the caller's
// wait when an interrupt wins the race).
template <class F>
auto run_blocking(F f) -> BlockingTask<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<typename BlockingTask<T>::State>();
  std::thread([state, f = std::move(f)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        f();
        state->value.emplace();
      } else {
        state->value.emplace(f());
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done->set();
  }).detach();
  return BlockingTask<T>(state);
}

// Waits for whichever comes first. Returns `a_wins` true when `a` was set (also when both
// were), false when only `b` was.
bool wait_first(const std::shared_ptr<Event>& a, const std::shared_ptr<Event>& b);

// The result of `task`, or nothing when the interrupt came first (the task is left running).
template <class T>
auto race(BlockingTask<T>& task, Interrupt& interrupt)
    -> std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> {
  if (!wait_first(task.event(), interrupt.event())) return std::nullopt;
  if constexpr (std::is_void_v<T>) {
    task.get();
    return std::monostate{};
  } else {
    return task.get();
  }
}

}  // namespace hv::core
