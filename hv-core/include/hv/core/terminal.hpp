// Reading a secret at a terminal: echo off while it is typed.
#pragma once

#include <array>
#include <memory>

namespace hv::core {

// Turns the echo of the terminal on standard input off while a secret is typed, and back on
// afterwards, on every way out: a return, an exception, or a signal that ends the process
// (Ctrl-C ends it with 130 after the terminal is put back; a hang-up, a kill or a quit by the
// signal itself). Does nothing when standard input is no terminal.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Handlers;
  std::unique_ptr<Handlers> previous_;
  bool active_ = false;
};

}  // namespace hv::core
