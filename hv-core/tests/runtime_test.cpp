#include "hv/core/runtime.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using hv::core::Event;
using hv::core::InterruptFactory;
using hv::core::ManualInterrupts;
using hv::core::SleepResult;

TEST(Event, SetWakesAndForwards) {
  auto a = std::make_shared<Event>();
  auto b = std::make_shared<Event>();
  a->forward_to(b);
  EXPECT_FALSE(a->wait_for(0ns));
  a->set();
  a->set();  // idempotent
  EXPECT_TRUE(a->is_set());
  EXPECT_TRUE(b->is_set());
  auto c = std::make_shared<Event>();
  a->forward_to(c);  // already set: forwards at once
  EXPECT_TRUE(c->is_set());
}

TEST(Interrupt, ListensFromFirstUseAndFiresEveryListener) {
  ManualInterrupts source;
  auto factory = source.factory();
  auto early = (*factory)();
  source.trigger();  // nobody listens yet
  EXPECT_FALSE(early->triggered());
  auto second = (*factory)();
  second->event();
  EXPECT_EQ(source.listening(), 2u);
  source.trigger();
  EXPECT_TRUE(early->triggered());
  EXPECT_TRUE(second->triggered());
  EXPECT_EQ(source.listening(), 0u);
  {
    auto dropped = (*factory)();
    dropped->event();
    EXPECT_EQ(source.listening(), 1u);
  }
  EXPECT_EQ(source.listening(), 0u);
}

TEST(Interrupt, ImmediateFactoryCompletesAtOnce) {
  auto i = (*InterruptFactory::immediate())();
  EXPECT_TRUE(i->triggered());
  hv::core::RealSleeper sleeper;
  // Would be an hour; the interrupt ends it at once.
  EXPECT_EQ(sleeper.sleep(1h, i.get()), SleepResult::Interrupted);
}

void (*current_sigint_handler())(int) {
  struct sigaction sa {};
  sigaction(SIGINT, nullptr, &sa);
  return sa.sa_handler;
}

TEST(Interrupt, CtrlCHandlerIsInstalledOnlyWhileListening) {
  auto factory = InterruptFactory::ctrl_c();
  auto before = current_sigint_handler();
  auto a = (*factory)();
  auto b = (*factory)();
  EXPECT_EQ(current_sigint_handler(), before);  // creating listens to nothing
  a->event();
  b->event();
  EXPECT_NE(current_sigint_handler(), before);
  ASSERT_EQ(::raise(SIGINT), 0);
  // Room for a loaded machine: the wait ends as soon as the handler has run.
  EXPECT_TRUE(a->wait_for(300s));
  EXPECT_TRUE(b->wait_for(300s));
  EXPECT_EQ(current_sigint_handler(), before);  // released after firing

  auto c = (*factory)();
  c->event();
  EXPECT_NE(current_sigint_handler(), before);
  c.reset();
  EXPECT_EQ(current_sigint_handler(), before);  // released when dropped
}

TEST(Sleeper, FakeRecordsAndAdvancesTheClock) {
  hv::core::FakeClock clock;
  hv::core::FakeSleeper sleeper(&clock);
  auto t0 = clock.now();
  auto s0 = clock.system_now();
  EXPECT_EQ(sleeper.sleep(500ms), SleepResult::Elapsed);
  EXPECT_EQ(sleeper.sleep(2s), SleepResult::Elapsed);
  EXPECT_EQ(clock.now() - t0, 2500ms);
  EXPECT_EQ(clock.system_now() - s0, 2500ms);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{500ms, 2s}));

  // An interrupt during the sleep ends it without moving the clock.
  ManualInterrupts source;
  auto interrupt = (*source.factory())();
  sleeper.on_sleep([&](std::chrono::nanoseconds) { source.trigger(); });
  EXPECT_EQ(sleeper.sleep(10s, interrupt.get()), SleepResult::Interrupted);
  EXPECT_EQ(clock.now() - t0, 2500ms);
}

TEST(Blocking, ResultsErrorsAndRaces) {
  auto task = hv::core::run_blocking([] { return 42; });
  EXPECT_EQ(task.get(), 42);

  auto failing = hv::core::run_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);

  // The work finishes first.
  ManualInterrupts source;
  auto done = hv::core::run_blocking([] { return std::string("ok"); });
  auto interrupt = (*source.factory())();
  EXPECT_EQ(hv::core::race(done, *interrupt), std::optional<std::string>("ok"));

  // The interrupt comes first; the work is left to finish on its own.
  auto gate = std::make_shared<Event>();
  auto stuck = hv::core::run_blocking([gate] { gate->wait(); });
  auto interrupt2 = (*source.factory())();
  interrupt2->event();
  source.trigger();
  EXPECT_FALSE(hv::core::race(stuck, *interrupt2).has_value());
  gate->set();
  stuck.wait();
}

}  // namespace
