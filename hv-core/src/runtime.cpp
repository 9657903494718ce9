/*
 * Provides one-shot events, interrupts that fire them, and real or fake time for sleeping. An
 * interrupt registers its event with a source when the event is first asked for; the source later
 * sets it, which wakes waiters and any events it forwards to. For SIGINT the path runs from the
 * signal handler through a pipe to a watcher thread, which sets the events. Sources drop an event
 * once fired, and events are set outside the source's lock.
 */
#include "hv/core/runtime.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace hv::core {

// ---- Event ----

void Event::set() {
  // The forwards are moved out under the lock and set after it is released, so no two event
  // mutexes are held at once, even when events forward to each other. The set_ check also ends
  // such a cycle.
  std::vector<std::weak_ptr<Event>> forwards;
  {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    forwards.swap(forwards_);
  }
  cv_.notify_all();
  for (auto& w : forwards) {
    // Forwards are weak: a target that is already gone is skipped.
    if (auto e = w.lock()) e->set();
  }
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return set_; });
}

bool Event::wait_for(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, d, [&] { return set_; });
}

// Either the target is queued before set() takes the list, or set_ is already true and the target
// is set here. Testing both under one lock leaves no gap in which the signal is lost.
void Event::forward_to(const std::shared_ptr<Event>& other) {
  {
    std::lock_guard lock(mutex_);
    if (!set_) {
      forwards_.push_back(other);
      return;
    }
  }
  other->set();
}

// Returns true when `a` is set, even if `b` is set too, so `a` wins a tie.
bool wait_first(const std::shared_ptr<Event>& a, const std::shared_ptr<Event>& b) {
  auto any = std::make_shared<Event>();
  a->forward_to(any);
  b->forward_to(any);
  any->wait();
  return a->is_set();
}

// ---- Interrupts ----

namespace {

// Where an interrupt registers while it listens.
class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  // Starts delivering the next interrupt to `e`; false when that is impossible.
  virtual bool add(const std::shared_ptr<Event>& e) = 0;
  virtual void remove(const std::shared_ptr<Event>& e) = 0;
};

// Registers lazily: until event() is called, nothing listens, and the destructor has nothing to
// remove.
class ListeningInterrupt : public Interrupt {
 public:
  explicit ListeningInterrupt(std::shared_ptr<InterruptSource> source) : source_(std::move(source)) {}
  ~ListeningInterrupt() override {
    if (event_) source_->remove(event_);
  }

  std::shared_ptr<Event> event() override {
    std::lock_guard lock(mutex_);
    if (!event_) {
      event_ = std::make_shared<Event>();
      // A source that cannot listen leaves the event already set, so a waiter returns at once
      // instead of hanging.
      if (!source_->add(event_)) event_->set();
    }
    return event_;
  }

 private:
  std::shared_ptr<InterruptSource> source_;
  std::mutex mutex_;
  std::shared_ptr<Event> event_;
};

// SIGINT: the handler counts the signal and wakes a watcher thread through a pipe; the
// watcher fires the listeners that were registered before that signal.
std::atomic<std::uint64_t> g_sigint_count{0};
// Holds -1 until the watcher runs; the handler then skips the write.
std::atomic<int> g_sigint_pipe{-1};

// Runs in signal context, so it is limited to lock-free atomics and write(). It restores errno
// because the interrupted code may be about to read it.
extern "C" void on_sigint(int) {
  int saved = errno;
  g_sigint_count.fetch_add(1, std::memory_order_relaxed);
  int fd = g_sigint_pipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char byte = 1;
    // A failed write on a full pipe loses nothing: the bytes already there will wake the watcher,
    // and the count has been raised.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

class SigintSource : public InterruptSource {
 public:
  // The watcher comes before the handler, so a caught signal always has a reader. The handler is
  // installed for the first listener only.
  bool add(const std::shared_ptr<Event>& e) override {
    std::lock_guard lock(mutex_);
    if (!start_watcher()) return false;
    if (listeners_.empty() && !install()) return false;
    listeners_.push_back({e, g_sigint_count.load()});
    return true;
  }

  // An event that has already fired is no longer listed, so removing it does nothing.
  void remove(const std::shared_ptr<Event>& e) override {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](auto& l) { return l.event == e; });
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    if (listeners_.empty()) uninstall();
  }

 private:
  struct Listener {
    std::shared_ptr<Event> event;
    std::uint64_t armed_at;
  };

  bool start_watcher() {
    if (watcher_started_) return true;
    if (watcher_failed_) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      watcher_failed_ = true;
      return false;
    }
    const auto give_up = [&] {
      ::close(fds[0]);
      ::close(fds[1]);
      watcher_failed_ = true;
      return false;
    };
    // The handler must never block on a full pipe: without that, no listening.
    const int flags = ::fcntl(fds[1], F_GETFL);
    if (flags < 0 || ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) return give_up();
    try {
      // The detached thread keeps a bare `this`, so the source must outlive it.
      std::thread([this, fd = fds[0]] { watch(fd); }).detach();
    } catch (...) {
      return give_up();
    }
    g_sigint_pipe.store(fds[1]);
    watcher_started_ = true;
    return true;
  }

  // One read may take the bytes of several signals. That is enough, since the listeners are chosen
  // by the count and not by the number of bytes.
  void watch(int fd) {
    char buf[64];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::vector<std::shared_ptr<Event>> fired;
      {
        std::lock_guard lock(mutex_);
        std::uint64_t count = g_sigint_count.load();
        // A listener armed at count 3 fires once the count is 4, while one armed at 4 stays for
        // the next signal. This keeps a late wake-up from firing a listener that registered after
        // the signal.
        auto first = std::stable_partition(listeners_.begin(), listeners_.end(),
                                           [&](const Listener& l) { return l.armed_at >= count; });
        for (auto it = first; it != listeners_.end(); ++it) fired.push_back(it->event);
        listeners_.erase(first, listeners_.end());
        // Released before the waiters wake, so they see the previous disposition.
        if (!fired.empty() && listeners_.empty()) uninstall();
      }
      for (auto& e : fired) e->set();
    }
  }

  bool install() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    // The disposition found here is kept for uninstall() to put back.
    if (::sigaction(SIGINT, &sa, &previous_) != 0) return false;
    installed_ = true;
    return true;
  }

  void uninstall() {
    if (!installed_) return;
    ::sigaction(SIGINT, &previous_, nullptr);
    installed_ = false;
  }

  std::mutex mutex_;
  std::vector<Listener> listeners_;
  bool watcher_started_ = false;
  bool watcher_failed_ = false;
  bool installed_ = false;
  struct sigaction previous_ {};
};

// Refuses every registration, which makes ListeningInterrupt set its event at once. That is how
// immediate() gets interrupts that have already fired.
class NeverSource : public InterruptSource {
 public:
  bool add(const std::shared_ptr<Event>&) override { return false; }
  void remove(const std::shared_ptr<Event>&) override {}
};

}  // namespace

std::shared_ptr<InterruptFactory> InterruptFactory::ctrl_c() {
  // One source for the process, never destroyed: the watcher thread refers to it.
  static auto* source = new std::shared_ptr<SigintSource>(std::make_shared<SigintSource>());
  std::shared_ptr<InterruptSource> s = *source;
  return std::make_shared<InterruptFactory>([s] { return std::make_unique<ListeningInterrupt>(s); });
}

std::shared_ptr<InterruptFactory> InterruptFactory::immediate() {
  auto s = std::make_shared<NeverSource>();
  return std::make_shared<InterruptFactory>([s] { return std::make_unique<ListeningInterrupt>(s); });
}

struct ManualInterrupts::State : InterruptSource {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Event>> listeners;

  bool add(const std::shared_ptr<Event>& e) override {
    std::lock_guard lock(mutex);
    listeners.push_back(e);
    return true;
  }
  void remove(const std::shared_ptr<Event>& e) override {
    std::lock_guard lock(mutex);
    std::erase(listeners, e);
  }
};

ManualInterrupts::ManualInterrupts() : state_(std::make_shared<State>()) {}

std::shared_ptr<InterruptFactory> ManualInterrupts::factory() const {
  std::shared_ptr<InterruptSource> s = state_;
  return std::make_shared<InterruptFactory>([s] { return std::make_unique<ListeningInterrupt>(s); });
}

// Takes the whole list, so each listener fires once and a later trigger reaches only events
// registered since.
void ManualInterrupts::trigger() {
  std::vector<std::shared_ptr<Event>> fired;
  {
    std::lock_guard lock(state_->mutex);
    fired.swap(state_->listeners);
  }
  for (auto& e : fired) e->set();
}

std::size_t ManualInterrupts::listening() const {
  std::lock_guard lock(state_->mutex);
  return state_->listeners.size();
}

// ---- Clocks and sleepers ----

FakeClock::FakeClock()
    : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(24)),
      // 2024-01-01T00:00:00Z
      system_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1704067200)) {}

std::chrono::steady_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point FakeClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

// Moves both clocks by the same amount, whereas set_system_now shifts the wall clock alone.
void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

void FakeClock::set_system_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

SleepResult RealSleeper::sleep(std::chrono::nanoseconds d, Interrupt* interrupt) {
  if (interrupt != nullptr) return interrupt->wait_for(d) ? SleepResult::Interrupted : SleepResult::Elapsed;
  std::this_thread::sleep_for(d);
  return SleepResult::Elapsed;
}

// The duration is recorded even if the sleep is then interrupted, but the clock advances only for
// a sleep that elapses.
SleepResult FakeSleeper::sleep(std::chrono::nanoseconds d, Interrupt* interrupt) {
  if (interrupt != nullptr) interrupt->event();  // listen from the start of the sleep
  std::function<void(std::chrono::nanoseconds)> hook;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    hook = hook_;
  }
  // Called without the lock, so the hook may use this sleeper again. A hook that fires the
  // interrupt is seen by the check below.
  if (hook) hook(d);
  if (interrupt != nullptr && interrupt->triggered()) return SleepResult::Interrupted;
  if (clock_ != nullptr) clock_->advance(d);
  return SleepResult::Elapsed;
}

std::vector<std::chrono::nanoseconds> FakeSleeper::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeSleeper::on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace hv::core
