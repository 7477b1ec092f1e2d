// Running test code in a child process of the test program: one that ends
// as a killed job ends (by _exit, nothing cleaned up), one in a pid
// namespace of its own (its pids mean other processes there), or one that
// can start no thread, as a process of a user at their process limit
// (RLIMIT_NPROC) meets it. The last two need root; without it the helper
// fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace sorvel::testing {

enum class ChildKind {
  kPlain,
  kOwnPidNamespace,  // the first process of a new pid namespace
  kNoThreads,        // user 65534, with a process limit of 0
};

// Runs `body` in a child of `kind` and waits for it: its exit code, 0 when
// `body` returned true and 1 when false, or the code it gave _exit itself;
// -1 when it did not end normally (an abort), or the child could not be made
// as asked.
int RunInChild(ChildKind kind, const std::function<bool()>& body);

// Waits for the test program's child `child` to end, at most `bound`, after
// sending it `signal` (none when 0); kills it then and waits for it. Whether
// it ended within the bound.
bool EndChild(pid_t child, int signal, std::chrono::milliseconds bound);

}  // namespace sorvel::testing
