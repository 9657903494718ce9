#include "hv/core/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

namespace hv::core {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings to put back when a signal ends the process while echo is off.
struct termios g_saved_termios {};
volatile sig_atomic_t g_echo_off = 0;

// Puts the terminal back, ends the prompt's line and leaves: with 130 after Ctrl-C, by the
// signal itself otherwise. Only async-signal-safe calls.
extern "C" void restore_terminal_and_leave(int sig) {
  if (g_echo_off != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
  (void)!::write(STDERR_FILENO, "\n", 1);
  if (sig == SIGINT) ::_exit(130);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

struct EchoOff::Handlers {
  std::array<struct sigaction, kSignals.size()> actions{};

  void restore() {
    g_echo_off = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &actions[i], nullptr);
  }
};

EchoOff::EchoOff() : previous_(std::make_unique<Handlers>()) {
  if (::tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
  struct sigaction action {};
  action.sa_handler = restore_terminal_and_leave;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_->actions[i]);
  struct termios t = g_saved_termios;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_echo_off = 1;
  active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
  if (!active_) previous_->restore();
}

EchoOff::~EchoOff() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
  previous_->restore();
}

}  // namespace hv::core
