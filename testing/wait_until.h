// Waiting for the state a test needs (a count, a flag, a closed link) instead
// of sleeping for a time that a loaded machine may not keep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sorvel::testing {

// How long a wait for a state that should come at once may take before the
// test fails: it only ends a failing test, so it leaves room for a machine
// that runs every test at once beside other work, or under a sanitizer.
inline constexpr std::chrono::milliseconds kStateWait{30000};

// Polls `condition` every few milliseconds until it holds (true) or `bound`
// of real time passed (false, after a last look).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = kStateWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace sorvel::testing
