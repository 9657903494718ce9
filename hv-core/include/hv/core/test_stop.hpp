// The test-only stops of the writers: with a switch's variable set to N in the environment, the
// process kills itself (SIGKILL) right after the N-th of what the switch counts, as a user's
// kill or a power cut would stop it there. No effect otherwise.
#pragma once

namespace hv::core {

class TestStop {
 public:
  // `variable`: HALVORNCTL_TEST_KILL_AFTER_...
  explicit TestStop(const char* variable);
  // One more of what it counts.
  void count();
  // Stops after `after` more (0: never), whatever the environment says: for the tests of this
  // library, which run the stopped command in a process of its own.
  void stop_after(long after) {
    after_ = after;
    counted_ = 0;
  }

 private:
  long after_ = 0;
  long counted_ = 0;
};

}  // namespace hv::core
